// QuarrowCLI: tells whether a directory tree fits into the free space of a drive.
#include <cstdlib>

#include "QuarrowCLIFrontEnd.h"
#include "Settings.h"
#include "platform/Platform.h"
#include "platform/Process.h"

int main(int argc, char** argv) {
    auto process = quarrow::platform::CreateSystemProcess(argc, argv);
    auto fileSystem = quarrow::platform::CreateSystemFileSystem(quarrow::ReadFileSystemOptions(*process));
    const int status = quarrow::RunProgram(*process, *fileSystem);
    std::exit(status);
}
