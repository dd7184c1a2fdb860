// Makes a fuzz target's scratch folder, prints its path and waits until it
// is killed: the program whose end tests/fuzz/scratch-folder-test.sh checks.
#include "FuzzScratchFolder.h"

#include <unistd.h>

#include <iostream>

int main()
{
    KestroFuzz::FuzzScratchFolder folder;
    if (folder.Path().empty()) {
        std::cerr << "no scratch folder could be made\n";
        return 1;
    }
    std::cout << folder.Path() << std::endl;
    for (;;) {
        ::pause();
    }
}
