// The library (libmivex.so, or mivex.dll on Windows) exports exactly the
// public classes of ThreadLib: this test reads the library's table of
// exported symbols, so a missing export macro or a private part that leaks
// out fails here.
#include <gtest/gtest.h>
#include <mivex/mivex.h>

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>

#if defined(_WIN32)
#include <cxxabi.h>
#include <windows.h>

#include <cstdlib>
#endif

namespace {

// The class that a demangled symbol belongs to, e.g. "ThreadPool" for
// "ThreadLib::ThreadPool::RunTask(ThreadLib::TaskObject*)" or for
// "vtable for ThreadLib::ThreadPool"; empty when it is not ThreadLib's.
std::string ClassOf(std::string symbol) {
    for (const char* prefix : {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for "}) {
        if (symbol.rfind(prefix, 0) == 0) symbol = symbol.substr(std::string(prefix).size());
    }
    const std::string ns = "ThreadLib::";
    if (symbol.rfind(ns, 0) != 0) return "";
    const std::string rest = symbol.substr(ns.size());
    return rest.substr(0, rest.find_first_of(":("));
}

struct Exports {
    std::set<std::string> classes;
    std::set<std::string> foreign;  // defined symbols outside ThreadLib
    std::set<std::string> unversioned;  // not bound to the library's version node
    bool read = false;

    void Add(const std::string& demangled) {
        const std::string cls = ClassOf(demangled);
        if (cls.empty()) {
            foreign.insert(demangled);
        } else {
            classes.insert(cls);
        }
    }
};

#if defined(_WIN32)

const char* const kLibrary = "mivex.dll";

// The DLL's export directory, read from the loaded image.
Exports ReadExports() {
    Exports result;
    HMODULE module = LoadLibraryA(kLibrary);
    if (module == nullptr) return result;
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.Size != 0) {
        const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
        const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
        for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
            const char* mangled = reinterpret_cast<const char*>(base + names[i]);
            int status = 0;
            char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
            result.Add(status == 0 && demangled != nullptr ? demangled : mangled);
            std::free(demangled);
        }
    }
    FreeLibrary(module);
    result.read = true;
    return result;
}

const std::set<std::string> kPlatformLayer = {"CThread_Windows", "ThreadMutex_Windows"};

#else

const char* const kLibrary = MIVEX_LIBRARY_PATH;

// The shared object's dynamic symbol table, as nm prints it.
Exports ReadExports() {
    Exports result;
    const std::string command = std::string("nm -D --defined-only -C '") + kLibrary + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // "<address> <type> <name>"
        const auto first = text.find(' ');
        const auto second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second == std::string::npos) continue;
        const std::string type = text.substr(first + 1, second - first - 1);
        const std::string name = text.substr(second + 1);
        if (type == "A") continue;  // version nodes
        // A symbol of a library that has version nodes prints as name@@NODE.
        const auto at = name.find("@@");
        if (at == std::string::npos || name.substr(at + 2) != "MIVEX_0") result.unversioned.insert(name);
        result.Add(name.substr(0, at));
    }
    result.read = pclose(pipe) == 0;
    return result;
}

const std::set<std::string> kPlatformLayer = {"CThread_Posix", "ThreadMutex_Posix"};

#endif

}  // namespace

TEST(ExportTest, ExactlyThePublicClassesAreExported) {
    const Exports exports = ReadExports();
    ASSERT_TRUE(exports.read) << "could not read the exports of " << kLibrary;
    std::set<std::string> expected = {
        "CPointerKeeper", "CReferenceIdObject", "CReferenceObject", "CReferenceObjectMgr",
        "CRepetition",    "Event",              "MutexObject",      "ReadWriteMutex",
        "ResourceCount",  "Semphore",           "TaskObject",       "Thread",
        "ThreadMutex",    "ThreadPool",
    };
    expected.insert(kPlatformLayer.begin(), kPlatformLayer.end());
    EXPECT_EQ(exports.classes, expected);
    EXPECT_TRUE(exports.foreign.empty()) << "first foreign symbol: " << *exports.foreign.begin();
    // Programs built against the shared object bind to the named node, so a
    // later library can tell them apart from programs built against another
    // one. (A DLL has no version nodes.)
    EXPECT_TRUE(exports.unversioned.empty()) << "first symbol outside MIVEX_0: " << *exports.unversioned.begin();
}

TEST(ExportTest, ClassSizesAreTheSameOnEveryLayer) {
    // A program built against one layer's headers lays out the library's
    // objects as that layer does; the 64-bit sizes are one table for the
    // POSIX and the Windows layer alike.
    if (sizeof(void*) != 8) GTEST_SKIP() << "the table holds 64-bit sizes";
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t expected;
    };
    struct Loop : ThreadLib::Thread {
        unsigned int RunOnce() override { return 0; }
    };
    const Case cases[] = {
        {"ThreadMutex", sizeof(ThreadLib::ThreadMutex), 48},
        {"MutexObject", sizeof(ThreadLib::MutexObject), 16},
        {"ReadWriteMutex", sizeof(ThreadLib::ReadWriteMutex), 24},
        {"Semphore", sizeof(ThreadLib::Semphore), 8},
        {"Event", sizeof(ThreadLib::Event), 8},
        {"ResourceCount", sizeof(ThreadLib::ResourceCount), 24},
        {"Thread (with a loop)", sizeof(Loop), 80},
        {"ThreadPool", sizeof(ThreadLib::ThreadPool), 16},
        {"CReferenceObject", sizeof(ThreadLib::CReferenceObject), 64},
        {"CReferenceIdObject", sizeof(ThreadLib::CReferenceIdObject), 64},
        {"CReferenceObjectMgr", sizeof(ThreadLib::CReferenceObjectMgr), 88},
        {"CPointerKeeper", sizeof(ThreadLib::CPointerKeeper), 8},
    };
    for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
}
