// What the engine's tests share: a Measurement over an in-memory volume set
// that behaves like Windows, and the small tree most of them walk.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Measurement.h"
#include "MemoryFileSystem.h"

namespace quarrow::testing {

using Texts = std::vector<std::string>;

// C:\DATA holds A.TXT (5), SUB with B.TXT (7) and SUB\X with Y.TXT (11).
inline void StandardTree(MemoryFileSystem& fs) {
    fs.AddFile(R"(C:\DATA\A.TXT)", 5);
    fs.AddFile(R"(C:\DATA\SUB\B.TXT)", 7);
    fs.AddFile(R"(C:\DATA\SUB\X\Y.TXT)", 11);
}
inline const Texts kStandardFiles = {R"(C:\DATA\A.TXT)", R"(C:\DATA\SUB\B.TXT)", R"(C:\DATA\SUB\X\Y.TXT)"};

class EngineFixture : public ::testing::Test {
protected:
    MeasurementResult Measure(const std::string& source, const std::string& drive = "C") {
        return measurement.MeasureDirectory(source, drive);
    }
    Texts Checked() const { return measurement.ScannedDirectories().Items(); }
    Texts Counted() const { return measurement.CountedFiles().Items(); }
    Texts Work() const { return measurement.Work().Items(); }

    MemoryFileSystem fs;
    Measurement measurement{fs};
};

}  // namespace quarrow::testing
