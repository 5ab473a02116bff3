/*
 * Prints the host's usage text on standard output, line by line, mixing fixed option descriptions
 * with the profile's host-specific lines and the values the options hold at the time of the call.
 * Because parse_options calls it when it meets -h, the values shown include the environment and
 * any options placed before -h. The version line asks the engine for its version text each time.
 */
#include "host_help.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "engine_api.h"

namespace {

// std::endl flushes after every line.
void line(const std::string& text) { std::cout << text << std::endl; }

// The help shows PROC_VERB as the environment holds it now, nothing when it is unset.
std::string proc_verb_text() {
    // The null test matters: building a std::string from a null pointer is undefined behaviour.
    const char* text = std::getenv("PROC_VERB");
    return text != nullptr ? text : "";
}

}  // namespace

std::string version_line() {
    // Starting from std::string makes operator+ concatenate rather than add pointers.
    return std::string("TAVELO ORBINE.VX Version ") + orbine_GetVersion();
}

void print_help(const HostProfile& profile, const HostOptions& options, const char* program_name) {
    // Converted once because both the -j line and the telnet example show it.
    const std::string json_port = std::to_string(options.json_port);
    line(version_line());
    line(std::string(program_name) + " [-v] [-j json_port]");
    // name_help_line ends with an open parenthesis, closed here after the current client name;
    // with the PipeWire profile and no -C, that name is empty.
    line(profile.name_help_line + options.client_name + ")");
    // Only the JACK profile sets has_session_option; the PipeWire profile's session_help_line is
    // null, and this test keeps it from reaching line().
    if (profile.has_session_option) line(profile.session_help_line);
    line("  -v, --verbose                 Increase verbose level (default PROC_VERB=" +
         proc_verb_text() + ")");
    line("  -j, --jsonport=port           Port for TCP JSON (default: PROC_PORT=" + json_port +
         ")");
    line("  -D, --store=storepath         Storage path (default: STATE_DIR=" + options.state_dir +
         ")");
    line(
        "  -N, --state=statename         Storage state filename, if sharing storepath between "
        "instances");
    line(
        "  -O, --onair=onairname         Storage onair filename, if sharing storepath between "
        "instances");
    line("  -a, --param=key=value         Add parameter");
    line("  -m, --meta=key=value          Add metadata");
    line("  -R, --storero                 Storage is read-only");
    line("  -r, --statero                 Storage state is read-only");
    // The port lines show the current value, not a default, unlike the -j line.
    line("  -w, --http=http_port          Port to listen for HTTP (current:" +
         std::to_string(options.http_port) + ")");
    line("  -s, --https=https_port        Port to listen for HTTPS (current:" +
         std::to_string(options.https_port) + ")");
    line("");
    line("Information");
    line("  -V, --version                 Show version");
    line("  -h, --help                    This help");
    line("");
    line("To JSON: rlwrap telnet 0 " + json_port);
    line("      {\"get\":null}                 gets full config");
    line("      {\"change\":null}              gets only changes");
    line("      {\"set\":{\"in\":{\"gain\":-30}}}  set the gain to -30 dB");
    line("");
    line("Web login:");
    line(
        "  You can define in ENV the variable SETUP_USER or ADMIN_USER, or login will be "
        "disabled.");
    line(
        "  You can define in ENV the variable SETUP_SECRET or ADMIN_SECRET, or one will be "
        "randomly generated and print in logs.");
    line("Other environment variables:");
    line("    + STATE_DIR            : the directory to save the state");
    line("    + SSL_CERTIFICATE_PATH : path to the SSL public certificate");
    line("    + SSL_PRIVATE_PATH     : path to the SSL private certificate");
}
