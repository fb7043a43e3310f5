// What the system says about the computer: the name from the host-name service, the machine-info file or
// the kernel, in that order; the OS text of os-release; small values read from system files.

#include "platform/files/env_file.hpp"
#include "platform/network/computer.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/server_process.hpp"

#include <array>
#include <climits>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace platform = varnel_desktop::platform;

namespace {

const std::filesystem::path fakes = varnel_test::built::platform_fakes;

void write(const std::filesystem::path& file, std::string_view text) {
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the code under test reads it. Earlier content is replaced.
    std::ofstream(file, std::ios::binary) << text;
}

std::string kernel_host_name() {
    // Zero-filled and one byte longer than the size passed on, so the text ends in a nul even if
    // the name was cut to fit.
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    ::gethostname(buffer.data(), buffer.size() - 1);
    return buffer.data();
}

TEST(EnvFile, ReadsBareAndQuotedValues) {
    // Covers a comment, both kinds of quotes, blanks around the key and the "=", escaped quotes
    // and a key given twice. The last "ID" wins. The two quoted parts of 'Ann''s desk' are joined
    // as in a shell, so no apostrophe is left: "Anns desk".
    const std::string text = "# a comment\n"
                             "NAME=\"Debian GNU/Linux\"\n"
                             "ID=debian\n"
                             "  PRETTY_HOSTNAME = 'Ann''s desk'  \n"
                             "QUOTE=\"say \\\"hi\\\"\"\n"
                             "ID=later\n";
    EXPECT_EQ(platform::files::env_file_value(text, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(platform::files::env_file_value(text, "ID"), "later");
    EXPECT_EQ(platform::files::env_file_value(text, "PRETTY_HOSTNAME"), "Anns desk");
    EXPECT_EQ(platform::files::env_file_value(text, "QUOTE"), "say \"hi\"");
    EXPECT_EQ(platform::files::env_file_value(text, "VERSION_ID"), std::nullopt);
    // The words of a comment line are not taken for a key.
    EXPECT_EQ(platform::files::env_file_value(text, "a comment"), std::nullopt);
}

class ComputerName : public testing::Test {
protected:
    // Only the service's program and the machine-info file are replaced; the other sources keep
    // their defaults.
    platform::network::SystemSources sources() const {
        platform::network::SystemSources s;
        s.hostnamectl = fakes / "hostnamectl";
        s.machine_info = dir_.path() / "machine-info";
        return s;
    }

    varnel_test::TempDir dir_;
    // Both variables steer the fake hostnamectl and start out unset, so values from the
    // environment the tests run in can't reach it.
    varnel_test::ScopedEnv pretty_{"FAKE_PRETTY_NAME", std::nullopt};
    varnel_test::ScopedEnv exit_{"FAKE_HOSTNAMECTL_EXIT", std::nullopt};
};

TEST_F(ComputerName, ComesFromTheServiceThenTheMachineInfoThenTheKernel) {
    write(dir_.path() / "machine-info", "PRETTY_HOSTNAME=\"Ann's desk\"\n");
    {
        const varnel_test::ScopedEnv pretty("FAKE_PRETTY_NAME", "Studio Mac");
        EXPECT_EQ(platform::network::computer_name(sources()), "Studio Mac\n")
            << "as reported, line break included";
        // The pretty name is still set here, so it is the exit code alone that makes the service's
        // answer be passed over. Both variables go back to unset at the end of this block.
        const varnel_test::ScopedEnv failing("FAKE_HOSTNAMECTL_EXIT", "1");
        EXPECT_EQ(platform::network::computer_name(sources()), "Ann's desk");
    }
    // A service without a pretty name prints an empty line.
    EXPECT_EQ(platform::network::computer_name(sources()), "Ann's desk");

    auto no_service = sources();
    // A program that can't be started counts like one that fails: the next source is asked.
    no_service.hostnamectl = dir_.path() / "no-hostnamectl";
    EXPECT_EQ(platform::network::computer_name(no_service), "Ann's desk");

    // A name of blanks only is no name, so the kernel's is used, just as when the file is gone
    // altogether.
    write(dir_.path() / "machine-info", "PRETTY_HOSTNAME=\"  \"\nCHASSIS=laptop\n");
    EXPECT_EQ(platform::network::computer_name(sources()), kernel_host_name());
    std::filesystem::remove(dir_.path() / "machine-info");
    EXPECT_EQ(platform::network::computer_name(sources()), kernel_host_name());
}

TEST(SystemValue, KeepsAtMost128BytesWithoutTrailingNulsOrBlanks) {
    varnel_test::TempDir dir;
    const auto file = dir.path() / "value";
    struct Case {
        std::string content;
        std::optional<std::string> value;
    };
    // The cut to 128 bytes comes before the trimming. Of 124 blanks and "cut here", the first 128
    // bytes end after "cut ", which leaves "cut"; with 128 blanks in front nothing is left, so
    // there is no value. The Raspberry Pi text is given its length, 14 characters and 3 nuls,
    // because a plain literal would end at the first nul. A byte that isn't UTF-8 becomes the
    // replacement character, EF BF BD.
    const Case cases[] = {
        {"ThinkPad X1 Carbon\n", "ThinkPad X1 Carbon"},
        {std::string("Raspberry Pi 4\0\0\0", 17), "Raspberry Pi 4"},
        {std::string(200, 'm'), std::string(128, 'm')},
        {std::string(124, ' ') + "cut here", "cut"},
        {std::string(128, ' ') + "lost", std::nullopt},
        {" \n\t", std::nullopt},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        write(file, c.content);
        EXPECT_EQ(platform::network::system_value(file), c.value) << c.content;
    }
    EXPECT_EQ(platform::network::system_value(dir.path() / "missing"), std::nullopt);
}

TEST(Os, IsTheNameAndVersionOfOsRelease) {
    varnel_test::TempDir dir;
    platform::network::SystemSources sources;
    sources.os_release = {dir.path() / "os-release", dir.path() / "lib-os-release"};
    // Neither file exists yet, and that gives no value, not the bare "Linux" used for a file
    // without a name.
    EXPECT_EQ(platform::network::os(sources), std::nullopt);

    write(dir.path() / "lib-os-release", "NAME=Fedora\nVERSION_ID=40\n");
    EXPECT_EQ(platform::network::os(sources), "Fedora 40")
        << "the second file serves when the first is missing";

    struct Case {
        const char* content;
        const char* text;
    };
    // PRETTY_NAME is left aside in favour of NAME and VERSION_ID. Without a version no blank is
    // left at the end, and without a name "Linux" takes its place. The second file still says
    // Fedora, so these cases also show that the first one goes before it.
    const Case cases[] = {
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=\"Arch Linux\"\nID=arch\n", "Arch Linux"},
        {"ID=minimal\nVERSION_ID=1\n", "Linux 1"},
    };
    for (const auto& c : cases) {
        write(dir.path() / "os-release", c.content);
        EXPECT_EQ(platform::network::os(sources), c.text) << c.content;
    }
}

TEST(Model, IsTheProductNameOrNone) {
    varnel_test::TempDir dir;
    platform::network::SystemSources sources;
    sources.product_name = dir.path() / "product_name";
    EXPECT_EQ(platform::network::model(sources), std::nullopt);
    // The line break at the end is trimmed from the value.
    write(sources.product_name, "20XW0055GE\n");
    EXPECT_EQ(platform::network::model(sources), "20XW0055GE");
}

} // namespace
