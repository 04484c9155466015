// Path texts of the Win32 walk, and the text rules of the Win32 file
// system: the system's upper-casing and order of names.
#ifdef _WIN32

#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/Win32Internal.h"
#include "platform/Win32Walk.h"
#include "platform/WideText.h"

namespace quarrow::platform {

// Brings path texts into the forms the walk needs and compares names as Windows does. A path
// usually goes through FullPathName, then AsReported for the form that is shown, then Upper for
// the form used as a key; Extended is applied last, just for the call that opens or lists. The two
// reading functions give an empty text on failure. Win32PathRules takes UTF-8 and converts to wide
// characters for each operation.
std::wstring ReadCurrentDirectoryW() {
    std::wstring path;
    ReadGrowing(path, MAX_PATH + 1,
                [](wchar_t* buffer, DWORD size) { return ::GetCurrentDirectoryW(size, buffer); });
    return path;
}

std::wstring FullPathName(const std::wstring& path) {
    std::wstring full;
    ReadGrowing(full, path.size() + MAX_PATH, [&path](wchar_t* buffer, DWORD size) {
        return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
    return full;
}

// The length includes the separator after the root: 3 for C:\Work, 12 for \\srv\share\dir. A
// network path that ends at its server or share is all root, and a relative path has none.
std::size_t RootLength(const std::wstring& path) {
    if (IsDriveAbsolute(path)) return 3;
    if (IsNetworkPath(path)) {
        std::size_t server = path.find_first_of(L"\\/", 2);
        if (server == std::wstring::npos) return path.size();
        std::size_t share = path.find_first_of(L"\\/", server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

std::wstring AsReported(std::wstring path) {
    while (path.size() > 3 && IsSeparator(path.back()) && path.size() > RootLength(path)) path.pop_back();
    if (path.size() == 2 && path[1] == L':') path.push_back(L'\\');
    return path;
}

// The prefix lifts the MAX_PATH limit but also turns off normalisation, so the path must already
// be full and use backslashes. \\srv\share becomes \\?\UNC\srv\share.
std::wstring Extended(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (IsNetworkPath(path)) return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// Characters are replaced one for one, so the length stays the same; LeadsOntoPath relies on this
// when it shortens both forms together.
std::wstring Upper(std::wstring text) {
    if (!text.empty()) ::CharUpperBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

Win32PathRules::Win32PathRules() {
    HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
    if (kernel != nullptr) {
        compareStringOrdinal_ = reinterpret_cast<CompareStringOrdinalFunction>(
            reinterpret_cast<void*>(::GetProcAddress(kernel, "CompareStringOrdinal")));
    }
}

void Win32PathRules::UpperCase(std::string& text, std::size_t from) const {
    if (from >= text.size()) return;
    const std::wstring wide = Upper(WideFromUtf8(std::string_view(text).substr(from)));
    // The upper-cased part may take a different number of UTF-8 bytes, so it is cut off and
    // appended again, not overwritten.
    text.resize(from);
    text += Utf8FromWide(wide);
}

int Win32PathRules::Compare(std::string_view a, std::string_view b) const {
    const std::wstring wideA = WideFromUtf8(a);
    const std::wstring wideB = WideFromUtf8(b);
    int result = ::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wideA.c_str(),
                                  static_cast<int>(wideA.size()), wideB.c_str(), static_cast<int>(wideB.size()));
    // CompareStringW gives 1, 2 or 3, and 0 on failure. The fallback is shifted by CSTR_EQUAL,
    // which is 2, so that the subtraction below suits both.
    if (result == 0) result = _wcsicmp(wideA.c_str(), wideB.c_str()) + CSTR_EQUAL;
    return result - CSTR_EQUAL;
}

// The file system's own equality of names: code unit by code unit, upper
// case. Names such as STRASSE and STRAẞE, or one with a soft hyphen, are
// equal in the linguistic order but are different directories.
bool Win32PathRules::SameEntry(std::string_view a, std::string_view b) const {
    const std::wstring wideA = WideFromUtf8(a);
    const std::wstring wideB = WideFromUtf8(b);
    if (compareStringOrdinal_ != nullptr) {
        return compareStringOrdinal_(wideA.c_str(), static_cast<int>(wideA.size()), wideB.c_str(),
                                     static_cast<int>(wideB.size()), TRUE) == CSTR_EQUAL;
    }
    return Upper(wideA) == Upper(wideB);
}

std::string Win32PathRules::FromCommandLineText(const std::string& text) const {
    if (text.empty()) return text;
    // The first call only measures. The size is passed explicitly, so no final zero is counted.
    int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return Utf8FromWide(wide);
}

}  // namespace quarrow::platform

#endif  // _WIN32
