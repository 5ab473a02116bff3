/*
 * Builds the help text a host program is expected to print from a single template in which each
 * @name@ marks a value of the run. host_help_text first fills the host's own client lines with the
 * same values, stores the result as the client_lines value, and then fills the template. Because
 * each pass inserts values without rescanning them, placeholders in the client lines must be
 * resolved in that first pass. filled throws logic_error on an unclosed or unknown placeholder.
 */
#include "host_help_text.h"

#include <map>
#include <stdexcept>
#include <string_view>

namespace test_support {
namespace {

// The one copy of the hosts' help; each @name@ is a value of the run.
constexpr std::string_view golden_help = R"(TAVELO ORBINE.VX Version fake-1.0
@program@ [-v] [-j json_port]
@client_lines@
  -v, --verbose                 Increase verbose level (default PROC_VERB=@proc_verb@)
  -j, --jsonport=port           Port for TCP JSON (default: PROC_PORT=@json_port@)
  -D, --store=storepath         Storage path (default: STATE_DIR=@state_dir@)
  -N, --state=statename         Storage state filename, if sharing storepath between instances
  -O, --onair=onairname         Storage onair filename, if sharing storepath between instances
  -a, --param=key=value         Add parameter
  -m, --meta=key=value          Add metadata
  -R, --storero                 Storage is read-only
  -r, --statero                 Storage state is read-only
  -w, --http=http_port          Port to listen for HTTP (current:@http_port@)
  -s, --https=https_port        Port to listen for HTTPS (current:@https_port@)

Information
  -V, --version                 Show version
  -h, --help                    This help

To JSON: rlwrap telnet 0 @json_port@
      {"get":null}                 gets full config
      {"change":null}              gets only changes
      {"set":{"in":{"gain":-30}}}  set the gain to -30 dB

Web login:
  You can define in ENV the variable SETUP_USER or ADMIN_USER, or login will be disabled.
  You can define in ENV the variable SETUP_SECRET or ADMIN_SECRET, or one will be randomly generated and print in logs.
Other environment variables:
    + STATE_DIR            : the directory to save the state
    + SSL_CERTIFICATE_PATH : path to the SSL public certificate
    + SSL_PRIVATE_PATH     : path to the SSL private certificate
)";

// The lines where the hosts differ: the client's name and, in jack-host, the session.
constexpr std::string_view pw_client_lines =
    "  -C, --name=pw_name            PipeWire client name (current:@client_name@)";
// Two lines joined by a line feed, so the jack variant adds one line to the output; the session
// line has no placeholder.
constexpr std::string_view jack_client_lines =
    "  -C, --name=jack_name          JACK client name (current:@client_name@)\n"
    "  -S, --session=jack_session    JACK session name";

using Values = std::map<std::string, std::string, std::less<>>;

// `text` with each @name@ replaced by its value; the values are not scanned again.
std::string filled(std::string_view text, const Values& values) {
    // Tracing "a @x@ b" with x set to "1": open is 2 and close is 4, so "a " and "1" are appended
    // and the text left is " b".
    std::string result;
    for (;;) {
        const std::size_t open = text.find('@');
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('@', open + 1);
        if (close == std::string_view::npos) throw std::logic_error("unclosed placeholder");
        // The transparent comparator lets the map be searched with the string_view directly,
        // without building a string.
        const auto value = values.find(text.substr(open + 1, close - open - 1));
        if (value == values.end()) throw std::logic_error("unknown placeholder");
        result.append(text.substr(0, open)).append(value->second);
        // Only the text after the closing '@' is searched again, so an '@' inside an inserted
        // value is never read as a placeholder.
        text.remove_prefix(close + 1);
    }
    // The remainder with no '@' in it is appended as it stands; an empty text gives an empty
    // result.
    return result.append(text);
}

}  // namespace

std::string host_help_text(const HostHelpValues& v) {
    // The ports are numbers, so they are turned into decimal text before being inserted.
    Values values{{"program", v.program},
                  {"client_name", v.client_name},
                  {"proc_verb", v.proc_verb},
                  {"json_port", std::to_string(v.json_port)},
                  {"state_dir", v.state_dir},
                  {"http_port", std::to_string(v.http_port)},
                  {"https_port", std::to_string(v.https_port)}};
    // Filled before the template pass, because that pass inserts this value without scanning it
    // for @client_name@.
    values["client_lines"] =
        filled(v.host == HelpHost::jack ? jack_client_lines : pw_client_lines, values);
    return filled(golden_help, values);
}

}  // namespace test_support
