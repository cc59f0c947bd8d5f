// vantelo-cli: the headless front end of the engine.
#include <cstdio>
#include <cstring>
#include <string>

namespace {
int usage(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: vantelo-cli <command> [options]\n"
                 "\n"
                 "Commands:\n"
                 "  help                 show this text\n");
    return out == stdout ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage(stderr);
    const std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h")
        return usage(stdout);
    std::fprintf(stderr, "vantelo-cli: unknown command '%s'\n", command.c_str());
    return usage(stderr);
}
