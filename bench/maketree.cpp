// Makes the benchmark trees: deterministic (fixed seed, own generator, so the
// same tree comes out on every machine), files sparse (truncated to their
// size, no data written), no links.
//
//   maketree mixed ROOT DIRS FILES MAXDEPTH SEED
//       DIRS directories (the root included) at depths 1..MAXDEPTH, FILES
//       files spread over them; names of 5 to 40 characters.
//   maketree wide ROOT FILES SEED
//       one directory holding FILES files.
//   maketree deep ROOT FILES_PER_LEVEL LIMIT
//       a chain of one-letter directories as deep as it can go while the
//       longest absolute path (a file at the bottom) stays at most LIMIT bytes,
//       with FILES_PER_LEVEL files at every level.
//
// ROOT must not exist yet. Prints "directories files bytes" when done.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t Next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); the bias of the modulo is irrelevant here.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
};

[[noreturn]] void Fail(const char* what, const std::string& path) {
    std::fprintf(stderr, "maketree: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::exit(1);
}

const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";

std::string RandomName(SplitMix64& rng) {
    std::size_t length = 5 + rng.Below(36);  // 5..40
    std::string name(length, 'x');
    for (char& c : name) c = kAlphabet[rng.Below(sizeof kAlphabet - 1)];
    return name;
}

// Mostly small, some empty, a few past 4 GiB so that sums need 64 bits.
std::uint64_t RandomSize(SplitMix64& rng) {
    std::uint64_t pick = rng.Below(1000);
    if (pick < 100) return 0;
    if (pick < 101) return (std::uint64_t{1} << 32) + rng.Below(std::uint64_t{1} << 32);
    int bits = static_cast<int>(rng.Below(25));  // up to 16 MiB
    return (std::uint64_t{1} << bits) + rng.Below(std::uint64_t{1} << bits);
}

struct Totals {
    std::uint64_t directories = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Creates a new empty file (false when the name is taken) and gives it its size.
bool MakeFile(const std::string& path, std::uint64_t size, Totals& totals) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        Fail("cannot create", path);
    }
    if (size > 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) Fail("cannot size", path);
    ::close(fd);
    ++totals.files;
    totals.bytes += size;
    return true;
}

bool MakeDirectory(const std::string& path, Totals& totals) {
    if (::mkdir(path.c_str(), 0755) != 0) {
        if (errno == EEXIST) return false;
        Fail("cannot make", path);
    }
    ++totals.directories;
    return true;
}

void EnterRoot(const std::string& root, Totals& totals) {
    MakeDirectory(root, totals);
    if (::chdir(root.c_str()) != 0) Fail("cannot enter", root);
}

// A new file with a fresh random name in the directory (relative path). The
// first file of a tree is always past 4 GiB, so that even a small tree needs
// 64-bit sums.
void AddRandomFile(SplitMix64& rng, const std::string& directory, Totals& totals) {
    std::uint64_t size = RandomSize(rng);
    if (totals.files == 0) size = (std::uint64_t{5} << 30) + 1;
    for (;;) {
        std::string path = directory.empty() ? RandomName(rng) : directory + "/" + RandomName(rng);
        if (MakeFile(path, size, totals)) return;
    }
}

void MakeMixed(const std::string& root, std::uint64_t directories, std::uint64_t files, int maxDepth,
               std::uint64_t seed, Totals& totals) {
    SplitMix64 rng{seed};
    EnterRoot(root, totals);
    // Paths relative to the root; index 0 is the root itself.
    std::vector<std::string> paths{""};
    std::vector<std::vector<std::uint32_t>> byDepth(static_cast<std::size_t>(maxDepth) + 1);
    byDepth[0].push_back(0);
    while (paths.size() < directories) {
        // Depths spread evenly over 1..maxDepth; a level with no directory
        // yet hangs the new one one level higher.
        int depth = 1 + static_cast<int>(rng.Below(static_cast<std::uint64_t>(maxDepth)));
        while (byDepth[static_cast<std::size_t>(depth - 1)].empty()) --depth;
        const auto& parents = byDepth[static_cast<std::size_t>(depth - 1)];
        const std::string& parent = paths[parents[rng.Below(parents.size())]];
        std::string path = parent.empty() ? RandomName(rng) : parent + "/" + RandomName(rng);
        if (!MakeDirectory(path, totals)) continue;
        byDepth[static_cast<std::size_t>(depth)].push_back(static_cast<std::uint32_t>(paths.size()));
        paths.push_back(std::move(path));
    }
    for (std::uint64_t i = 0; i < files; ++i) AddRandomFile(rng, paths[rng.Below(paths.size())], totals);
}

void MakeWide(const std::string& root, std::uint64_t files, std::uint64_t seed, Totals& totals) {
    SplitMix64 rng{seed};
    EnterRoot(root, totals);
    for (std::uint64_t i = 0; i < files; ++i) AddRandomFile(rng, "", totals);
}

// Works level by level from inside the chain, so that no call ever needs a
// path longer than a name.
void MakeDeep(const std::string& root, std::uint64_t filesPerLevel, std::uint64_t limit, Totals& totals) {
    EnterRoot(root, totals);
    char resolved[PATH_MAX];
    if (::realpath(".", resolved) == nullptr) Fail("cannot resolve", root);
    const std::uint64_t rootLength = std::strlen(resolved);
    const std::string lastFile = "f" + std::to_string(filesPerLevel);
    // Deepest file: root + levels * "/d" + "/" + name.
    if (rootLength + 1 + lastFile.size() > limit) {
        errno = ENAMETOOLONG;
        Fail("root too long for the limit", root);
    }
    const std::uint64_t levels = (limit - rootLength - 1 - lastFile.size()) / 2;
    for (std::uint64_t level = 0;; ++level) {
        for (std::uint64_t i = 1; i <= filesPerLevel; ++i) {
            MakeFile("f" + std::to_string(i), (level * 4096 + i * 512) % 100000, totals);
        }
        if (level == levels) break;
        MakeDirectory("d", totals);
        if (::chdir("d") != 0) Fail("cannot enter", "d");
    }
}

std::uint64_t Number(const char* text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') {
        std::fprintf(stderr, "maketree: not a number: %s\n", text);
        std::exit(2);
    }
    return value;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: maketree mixed ROOT DIRS FILES MAXDEPTH SEED\n"
                 "       maketree wide ROOT FILES SEED\n"
                 "       maketree deep ROOT FILES_PER_LEVEL LIMIT\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) Usage();
    const std::string shape = argv[1];
    const std::string root = argv[2];
    Totals totals;
    if (shape == "mixed" && argc == 7) {
        std::uint64_t depth = Number(argv[5]);
        if (depth < 1 || depth > 1000) Usage();
        MakeMixed(root, Number(argv[3]), Number(argv[4]), static_cast<int>(depth), Number(argv[6]), totals);
    } else if (shape == "wide" && argc == 5) {
        MakeWide(root, Number(argv[3]), Number(argv[4]), totals);
    } else if (shape == "deep" && argc == 5) {
        MakeDeep(root, Number(argv[3]), Number(argv[4]), totals);
    } else {
        Usage();
    }
    std::printf("%llu %llu %llu\n", static_cast<unsigned long long>(totals.directories),
                static_cast<unsigned long long>(totals.files), static_cast<unsigned long long>(totals.bytes));
    return 0;
}
