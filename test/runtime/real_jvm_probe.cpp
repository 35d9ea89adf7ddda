// Starts a real runtime from a Jvm filled by hand, inside the launch frame:
//   real_jvm_probe <libjli> <classes dir> <Java arguments...>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "JvmLauncher.h"
#include "app.h"

namespace {

std::vector<std::string> commandLine;

void body() {
    Jvm jvm;
    jvm.jvmLibPath = commandLine.at(1);
    jvm.args = {commandLine.at(0),
                "-Xshare:auto",
                "-cp",
                commandLine.at(2),
                "-Dtarnwick.app-path=" + commandLine.at(0),
                "Hello"};
    jvm.args.insert(jvm.args.end(), commandLine.begin() + 3, commandLine.end());
    jvm.addEnvVariable("TW_HELLO", "from the launcher");
    jvm.launch();
    std::cout << "launch returned" << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.assign(argv, argv + argc);
    return app::launch(std::nothrow, body, nullptr);
}
