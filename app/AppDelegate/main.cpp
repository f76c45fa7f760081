// The desktop client's program.
#include "SornaAppDelegate.h"

int main(int argc, char** argv) {
    return SornaAppDelegate::runApplication(argc, argv);
}
