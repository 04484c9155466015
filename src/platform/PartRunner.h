// Work that splits into parts which may run at the same time: the lookups
// of the entries of one large directory, on storage where each one waits.
#pragma once

#include <cstddef>
#include <functional>

namespace quarrow::platform {

// Runs the parts of one piece of work on the calling thread and on others
// where it has them. Any thread may call it, several at once.
class PartRunner {
public:
    // Calls part(i) once for each i below count, and returns when every
    // call has returned. Where a part throws, the parts not begun are left
    // and the first exception is thrown here once the others have ended.
    virtual void RunParts(std::size_t count, const std::function<void(std::size_t)>& part) = 0;

protected:
    ~PartRunner() = default;
};

}  // namespace quarrow::platform
