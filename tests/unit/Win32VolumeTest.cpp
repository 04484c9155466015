// What a Windows volume's information query tells the fit test: the flag
// of a read-only volume makes the target read-only, as a read-only mount
// does on POSIX. Wine calls every volume writable, so the flags are given
// here as a Windows volume would give them.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "FakeProcess.h"
#include "MemoryFileSystem.h"
#include "QuarrowCLIFrontEnd.h"
#include "platform/Platform.h"
#include "platform/Win32Internal.h"

namespace quarrow::platform {
namespace {

// What NTFS and exFAT volumes report beside the read-only flag.
constexpr DWORD kNtfsFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK |
                             FILE_PERSISTENT_ACLS | FILE_NAMED_STREAMS | FILE_SUPPORTS_TRANSACTIONS;
constexpr DWORD kExfatFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;

TEST(Win32VolumeInformation, TheReadOnlyFlagAloneMakesTheVolumeReadOnly) {
    struct Case {
        const char* name;
        DWORD flags;
        DWORD bytesPerSector;
        bool underWine;
        VolumeKind kind;
        bool readOnly;
        std::uint32_t recordBytes;
    };
    const Case cases[] = {
        {"NTFS", kNtfsFlags, 512, false, VolumeKind::kNtfs, false, 0},
        {"NTFS", kNtfsFlags | FILE_READ_ONLY_VOLUME, 512, false, VolumeKind::kNtfs, true, 0},
        // sectors larger than a file record of 1 KiB make the records
        {"NTFS", kNtfsFlags | FILE_READ_ONLY_VOLUME, 4096, false, VolumeKind::kNtfs, true, 4096},
        // what Wine calls NTFS may be anything: the general model
        {"NTFS", FILE_READ_ONLY_VOLUME, 4096, true, VolumeKind::kOther, true, 0},
        {"exFAT", kExfatFlags | FILE_READ_ONLY_VOLUME, 512, false, VolumeKind::kExfat, true, 0},
        {"FAT32", 0, 512, false, VolumeKind::kFat, false, 0},
        {"CDFS", FILE_READ_ONLY_VOLUME, 2048, false, VolumeKind::kOther, true, 0},
        // every flag but the read-only one: writable
        {"NTFS", ~static_cast<DWORD>(FILE_READ_ONLY_VOLUME), 512, false, VolumeKind::kNtfs, false, 0},
    };
    for (const Case& c : cases) {
        VolumeFacts facts;
        ApplyVolumeInformation(c.name, c.flags, c.bytesPerSector, c.underWine, facts);
        EXPECT_EQ(static_cast<int>(facts.kind), static_cast<int>(c.kind)) << c.name << ' ' << std::hex << c.flags;
        EXPECT_EQ(facts.readOnly, c.readOnly) << c.name << ' ' << std::hex << c.flags;
        EXPECT_EQ(facts.recordBytes, c.recordBytes) << c.name << ' ' << std::hex << c.flags;
    }
}

struct Outputs {
    std::string out;
    std::string err;
};

// Files of 1 and 4097 bytes in C:\SRC, measured with the fit test against
// an exFAT drive D with 4096-byte clusters, 1 GiB free and `flags`.
Outputs MeasureAgainstExfat(DWORD flags) {
    VolumeFacts facts;
    facts.allocationUnit = 4096;
    ApplyVolumeInformation("exFAT", flags, 512, false, facts);
    testing::MemoryFileSystem fs;
    fs.SetFreeBytes('D', std::uint64_t{1} << 30);
    fs.SetVolumeFacts('D', facts);
    fs.AddFile(R"(C:\SRC\A)", 1);
    fs.AddFile(R"(C:\SRC\B)", 4097);
    testing::FakeProcess process;
    process.SetRawCommandLine(R"(QuarrowCLI.exe c:\src d 4)");
    process.environment["QUARROW_FIT"] = "target";
    process.environment["QUARROW_DIAGNOSTICS"] = "1";
    EXPECT_EQ(RunProgram(process, fs), 0);
    return Outputs{process.stdoutText, process.stderrText};
}

// exFAT takes a cluster for A, two for B, one for the directory's six
// entries and one for its own entry in the target's directory: 20480
// bytes. A read-only volume has no room, whatever it calls free.
TEST(Win32VolumeInformation, AReadOnlyVolumeTakesNothing) {
    const Outputs readOnly = MeasureAgainstExfat(kExfatFlags | FILE_READ_ONLY_VOLUME);
    EXPECT_EQ(readOnly.out,
              "1 directories found\r\n2 files found\r\n20480 total bytes in C:\\SRC\r\n0 free bytes on D: drive\r\n"
              "SourceDir will NOT fit on D: drive\r\n");
    EXPECT_EQ(readOnly.err,
              "QuarrowCLI: the tree does not fit: the target is read-only; as exFAT lays it out, its data takes "
              "12288 bytes and its files and directories 8192 bytes beside it\n");

    const Outputs writable = MeasureAgainstExfat(kExfatFlags);
    EXPECT_EQ(writable.out,
              "1 directories found\r\n2 files found\r\n20480 total bytes in C:\\SRC\r\n1073741824 free bytes on D: "
              "drive\r\nSourceDir WILL fit on D: drive\r\n");
}

}  // namespace
}  // namespace quarrow::platform

#endif  // _WIN32
