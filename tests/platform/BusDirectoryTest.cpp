/*
 * Checks how the bus directory is located, created and judged private, and how device sockets
 * inside it are named. The directory tests work under a fresh temporary directory, and environment
 * variables are changed only for the life of a scope, so that one test's settings do not reach the
 * next. The name tests work on strings alone: a class and a name become an entry, entries are
 * parsed back, and a directory and an entry are joined into a path that has to fit a socket
 * address.
 */
#include "platform/bus/BusDirectory.h"
#include "platform/bus/BusConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace VirtualBus;

// A private temporary directory per test, removed with what the test put in it.
class BusDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vela-bus-test-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern must be a writable array, and it holds
        // the real path afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string root;
};

// Sets an environment variable for one test and puts the old value back.
class CEnvValue {
public:
    CEnvValue(const char* variable, const char* value) : name(variable) {
        const char* old = std::getenv(variable);
        had = old != nullptr;
        // The old value is copied, since setenv and unsetenv may invalidate the pointer getenv
        // returned.
        before = had ? old : "";
        // A null value means that the variable is to be absent for the scope.
        if (value != nullptr) {
            setenv(variable, value, 1);
        } else {
            unsetenv(variable);
        }
    }
    ~CEnvValue() {
        if (had) {
            setenv(name, before.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }

private:
    // Kept as a pointer and used again in the destructor, so the name must outlive the object; the
    // tests pass literals.
    const char* name;
    bool had;
    std::string before;
};

TEST_F(BusDirectoryTest, PathComesFromTheBusVariableThenTheRuntimeDirectoryThenTmp) {
    {
        // With both set the bus variable wins and is taken as it stands, while the runtime
        // directory gets /vela-usb appended.
        CEnvValue bus("VELA_USB_BUS", "/x/bus");
        CEnvValue runtime("XDG_RUNTIME_DIR", "/run/user/7");
        EXPECT_EQ(BusDirectoryPath(), "/x/bus");
    }
    {
        CEnvValue bus("VELA_USB_BUS", nullptr);
        CEnvValue runtime("XDG_RUNTIME_DIR", "/run/user/7");
        EXPECT_EQ(BusDirectoryPath(), "/run/user/7/vela-usb");
    }
    CEnvValue bus("VELA_USB_BUS", "");
    CEnvValue runtime("XDG_RUNTIME_DIR", nullptr);
    // /tmp is shared by all users, so the effective user id in the name keeps their directories
    // apart.
    EXPECT_EQ(BusDirectoryPath(), "/tmp/vela-usb-" + std::to_string(geteuid()));
}

TEST_F(BusDirectoryTest, PrepareCreatesAPrivateDirectory) {
    const std::string bus = root + "/bus";
    std::string reason;
    ASSERT_TRUE(PrepareBusDirectory(bus, reason)) << reason;
    struct stat status {};
    ASSERT_EQ(lstat(bus.c_str(), &status), 0);
    // The mask 07777 takes in the set-id and sticky bits, so these must be clear too.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(PrepareBusDirectory(bus, reason)) << reason;
}

TEST_F(BusDirectoryTest, ADirectoryThatIsNotPrivateIsRefusedWithItsReason) {
    const std::string open = root + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // mkdir's mode is filtered by the umask; chmod sets exactly the 0750 that the expected message
    // quotes.
    ASSERT_EQ(chmod(open.c_str(), 0750), 0);
    const std::string target = root + "/target";
    // The target is itself private, so the link can only be refused for being a link.
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    const std::string link = root + "/link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string file = root + "/file";
    ASSERT_EQ(close(creat(file.c_str(), 0600)), 0);

    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {open, "its mode 0750 lets group or others in"},
        {link, "it is a symbolic link"},
        {file, "it is not a directory"},
        {root + "/missing", "it cannot be examined: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_FALSE(CheckBusDirectory(c.path, reason));
        EXPECT_EQ(reason, "virtual USB bus " + c.path + " is not private: " + c.why);
    }
    std::string reason;
    // Preparing does not follow an existing link to its private target either.
    EXPECT_FALSE(PrepareBusDirectory(link, reason));
    EXPECT_EQ(reason, "virtual USB bus " + link + " is not private: it is a symbolic link");
}

TEST(BusNameTest, SocketNamesCarryTheClassInRegistryForm) {
    EXPECT_EQ(SocketName(kClassGeneric, "sonet-1"),
              "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A11}#sonet-1");
    EXPECT_EQ(FormatClass(kClassLumen), "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A14}");
    GUID parsed{};
    std::string name;
    ASSERT_TRUE(ParseSocketName("{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A13}#A.b_c-9", parsed, name));
    EXPECT_TRUE(parsed == kClassLattice);
    EXPECT_EQ(name, "A.b_c-9");
}

TEST(BusNameTest, EntriesThatAreNotDeviceSocketsAreIgnored) {
    const std::string klass = "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A11}";
    // The entries fail in different ways: a prefix, no name, no separator, 33 characters, a space,
    // a slash, lower-case digits, an underscore for a dash, a G among the hexadecimal digits.
    const std::string entries[] = {
        ".tmp-" + klass + "#x",
        klass + "#",
        klass,
        klass + "#" + std::string(33, 'a'),
        klass + "#a b",
        klass + "#a/b",
        "{6f2b1c3a-8e4d-4f7a-9b21-3c5d7e9f0a11}#lower",
        "{6F2B1C3A-8E4D-4F7A-9B21_3C5D7E9F0A11}#x",
        "{6F2B1C3A-8E4D-4F7A-9B21-3C5D7E9F0A1G}#x",
        "stray",
    };
    for (const std::string& entry : entries) {
        GUID parsed{};
        std::string name;
        EXPECT_FALSE(ParseSocketName(entry, parsed, name)) << entry;
    }
    EXPECT_TRUE(SocketName(kClassGeneric, std::string(33, 'a')).empty());
    EXPECT_TRUE(SocketName(kClassGeneric, "").empty());
}

TEST(BusNameTest, SocketPathsLongerThanASocketAddressHoldsAreRefused) {
    const std::string entry = SocketName(kClassGeneric, "x");
    // The 1 is for the slash: directory, slash and entry together come to exactly kMaxSocketPath,
    // so one more character is too many.
    const std::string fits(kMaxSocketPath - entry.size() - 1, 'd');
    std::string path;
    ASSERT_TRUE(SocketPath(fits, entry, path));
    EXPECT_EQ(path.size(), kMaxSocketPath);
    EXPECT_FALSE(SocketPath(fits + "d", entry, path));
    // The path still held the first call's result, so a refusal has to clear it.
    EXPECT_TRUE(path.empty());
}

} // namespace
