// A helper of the audio module test: a program that loads the Qt Multimedia audio module the
// way the shipped program does, and prints the file it loaded ("none" when it found none).
#include "AudioBackend.h"

#include <cstdio>
#include <memory>
#include <string>

int main() {
    std::string loaded;
    std::unique_ptr<AudioBackend> backend = AudioQtBackendCreate(&loaded);
    std::printf("%s\n", loaded.empty() ? "none" : loaded.c_str());
    return backend != nullptr ? 0 : 1;
}
