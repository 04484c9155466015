// A failure that ends the run: it carries what the failure report shows.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quarrow {

class Failure : public std::runtime_error {
public:
    Failure(const char* kind, const std::string& message, std::uintptr_t address)
        : std::runtime_error(message), kind_(kind), address_(address) {}

    const char* Kind() const { return kind_; }
    std::uintptr_t Address() const { return address_; }

private:
    const char* kind_;
    std::uintptr_t address_;
};

constexpr const char* kInOutErrorKind = "EInOutError";
constexpr const char* kListErrorKind = "EOutOfResources";
constexpr const char* kOutOfMemoryKind = "EOutOfMemory";
// Something unforeseen on a thread that lists ahead of the walk.
constexpr const char* kThreadErrorKind = "EThreadError";
constexpr const char* kListErrorMessage = "Unable to insert a line";

// The code address of the caller of the function that raises.
#define QUARROW_CALLER_ADDRESS() \
    (reinterpret_cast<std::uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0))))

}  // namespace quarrow
