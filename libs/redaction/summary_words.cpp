#include "redaction/summary_words.hpp"

#include <string_view>
#include <unordered_set>

namespace varnel_redaction {

namespace {

// Failure and runtime messages.
constexpr std::string_view failure_words =
    "called on an a value index out of bounds the len is but attempt to with overflow subtract add "
    "multiply divide by zero remainder shift negate thread panicked at failed not already borrowed "
    "mutably borrow poisoned lock slice byte char boundary range start end assertion left right internal "
    "error entered unreachable code implemented yet explicit panic inside begins ends after before starts "
    "capacity length exceeds allocation memory should never happen while during and or for in this that "
    "from no such file directory it be has have been was can cannot could must only once one two empty "
    "full closed open dropped channel receiver sender disconnected timeout timed runtime within context "
    "reactor block blocking task future polled completion executor spawn current main message kind";

// The C++ library's own type names that its failures name: its optional and expected values, its exception
// types, its lock, and the containers whose checks throw.
constexpr std::string_view runtime_names =
    "std optional nullopt expected unexpected bad_optional_access bad_expected_access bad_variant_access "
    "exception runtime_error logic_error out_of_range invalid_argument length_error overflow_error "
    "bad_alloc bad_function_call bad_weak_ptr bad_cast system_error filesystem_error future_error "
    "regex_error mutex lock_guard vector basic_string which size";

// Input and output error kinds, as std::errc (and Asio's end of a stream) name them.
constexpr std::string_view error_kinds =
    "no_such_file_or_directory permission_denied connection_refused connection_reset connection_aborted "
    "not_connected address_in_use address_not_available broken_pipe file_exists operation_would_block "
    "invalid_argument bad_message timed_out io_error interrupted not_supported eof not_enough_memory "
    "operation_not_permitted host_unreachable network_unreachable network_down no_space_on_device "
    "device_or_resource_busy resource_deadlock_would_occur read_only_file_system is_a_directory "
    "not_a_directory directory_not_empty file_too_large too_many_links filename_too_long "
    "argument_list_too_long";

// The operating system's error texts.
constexpr std::string_view system_words =
    "Invalid argument Connection refused reset peer Broken pipe Resource temporarily unavailable Address "
    "use Permission denied Bad descriptor system call Operation permitted Too many files Device busy No "
    "space device Network Host down Socket operation non socket Protocol Input output Read exists";

// The JSON reader's messages.
constexpr std::string_view json_words =
    "expected invalid type string integer map sequence missing field unknown variant line column EOF "
    "parsing trailing characters number key escape control character found struct enum unit boolean float "
    "null recursion limit exceeded JSON UTF valid data bytes decode encode utf8 UTF8";

// The program's own words.
constexpr std::string_view own_words =
    "server agent app window bind listener speech model sidecar helper store database migrate migration "
    "keychain relay tunnel capture recording chunk audio theme named bound fixture run build writes "
    "licences json launch agents sh local addr listening";

// The asynchronous runtime's: its name, and what a failed task and a wait that ran out give.
constexpr std::string_view async_words = "Asio asio exception_ptr operation_aborted";

const std::unordered_set<std::string_view>& words() {
    static const std::unordered_set<std::string_view> all = [] {
        std::unordered_set<std::string_view> set;
        for (std::string_view list :
             {failure_words, runtime_names, error_kinds, system_words, json_words, own_words, async_words}) {
            while (!list.empty()) {
                const auto space = list.find(' ');
                set.insert(list.substr(0, space));
                list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
            }
        }
        return set;
    }();
    return all;
}

} // namespace

bool is_summary_word(std::string_view word) {
    return words().contains(word);
}

} // namespace varnel_redaction
