// The main of every test executable: runs the registered test named by the first argument (or by
// KESTRILON_TEST_CASE, which it sets, so that a test that starts its own executable again as a
// helper process reaches the same test), or the only one registered.

#include "TestRegistry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct RegisteredTest
{
    std::string name;   // tst_Unit
    std::string prefix; // the test folder with '_' for '/', then '_': the program name of old
    KestrilonTestRegistry::Entry entry;
};

std::vector<RegisteredTest> &registeredTests()
{
    static std::vector<RegisteredTest> tests;
    return tests;
}

const RegisteredTest *findTest(const char *name)
{
    for (const RegisteredTest &t : registeredTests())
        if (t.name == name)
            return &t;
    return nullptr;
}

} // namespace

bool KestrilonTestRegistry::add(const char *file, Entry entry)
{
    std::string path(file);
    const std::size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.rfind('.'));
    // Qt takes the application's name from argv[0]: keep the name each test had as a program of its
    // own (folder under tests/ with '_' for '/', then the test), which its temporary names carry.
    std::string prefix;
    const std::size_t tests = path.rfind("/tests/");
    if (tests != std::string::npos && slash != std::string::npos && slash > tests + 7) {
        prefix = path.substr(tests + 7, slash - tests - 7);
        for (char &c : prefix)
            if (c == '/')
                c = '_';
        prefix += '_';
    }
    registeredTests().push_back({name, prefix, entry});
    return true;
}

int main(int argc, char *argv[])
{
    const RegisteredTest *test = nullptr;
    int first = 1;
    if (argc > 1 && (test = findTest(argv[1])))
        first = 2;
    else if (const char *named = std::getenv("KESTRILON_TEST_CASE"))
        test = findTest(named);
    if (!test && registeredTests().size() == 1)
        test = &registeredTests().front();
    if (!test) {
        std::fprintf(stderr, "Usage: %s <test> [Qt Test options]\nTests:\n", argv[0]);
        for (const RegisteredTest &t : registeredTests())
            std::fprintf(stderr, "  %s\n", t.name.c_str());
        return 2;
    }
    if (setenv("KESTRILON_TEST_CASE", test->name.c_str(), 1) != 0) {
        std::perror("setenv");
        return 2;
    }
    std::string program(argv[0]);
    const std::size_t slash = program.rfind('/');
    program = program.substr(0, slash == std::string::npos ? 0 : slash + 1) + test->prefix + test->name;
    std::vector<char *> args;
    args.push_back(program.data());
    for (int i = first; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    return test->entry(int(args.size()) - 1, args.data());
}
