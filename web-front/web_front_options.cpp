/*
 * Turns the command line into WebFrontSettings on top of what the environment already set, with
 * getopt_long reading one option table from which the short-option string is also built.
 * parse_options can end the program early through print_help, the version line or an option error;
 * otherwise the settings go on to the web server start. Each option error is written as one line
 * by a helper.
 */
#include "web_front_options.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "command_line.h"
#include "host_help.h"

namespace web_front {

// The final all-zero entry ends the table for getopt_long, which receives long_options.data(), so
// it has to stay last.
const std::vector<option> long_options{
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"ip", required_argument, nullptr, 'i'},
    {"port", required_argument, nullptr, 'p'},
    {"http", required_argument, nullptr, 'w'},
    {"https", required_argument, nullptr, 's'},
    {"verbose", no_argument, nullptr, 'v'},
    {"param", required_argument, nullptr, 'a'},
    {nullptr, 0, nullptr, 0},
};

namespace {

// Writes the line and gives the status of an option error.
int option_error(const std::string& line) {
    write_option_error(line);
    return 1;
}

// The first blank-delimited word; nothing when there is none.
std::optional<std::string> first_word(const char* argument) {
    std::istringstream stream(argument);
    std::string word;
    if (stream >> word) return word;
    return std::nullopt;
}

}  // namespace

std::optional<int> parse_options(int argc, char** argv, WebFrontSettings& settings) {
    // Built from the same table, so each short and long form returns the same letter.
    const std::string short_string = short_options(long_options);
    // Each option error is our own single line.
    opterr = 0;
    int letter = 0;
    // getopt_long gives -1 after the last option; with opterr at 0, an unknown option or a missing
    // argument comes back as '?' and falls to default.
    while ((letter = getopt_long(argc, argv, short_string.c_str(), long_options.data(), nullptr)) !=
           -1) {
        switch (letter) {
            case 'h':
                // Help shows the settings parsed so far, so with "-p 9 -h" the port line reads 9,
                // and options after -h are never read.
                print_help(settings, argv[0]);
                return 0;
            case 'V':
                std::cout << version_line() << std::endl;
                return 0;
            case 'i':
                if (auto word = first_word(optarg)) settings.proc_address = *word;
                break;
            case 'p':
                read_option_number(optarg, settings.proc_port);
                break;
            case 'w':
                read_option_number(optarg, settings.http_port);
                break;
            case 's':
                read_option_number(optarg, settings.https_port);
                break;
            case 'v':
                break;
            case 'a':
                // When append_key_value refuses the argument, parsing stops with status 1 and any
                // later options are ignored.
                if (!append_key_value(optarg, settings.params))
                    return option_error(key_value_error_line('a'));
                break;
            default:
                return option_error(rejected_option_line(long_options, argv));
        }
    }
    return std::nullopt;
}

void print_help(const WebFrontSettings& settings, const char* program_name) {
    // PROC_VERB is read again here because the settings keep no verbosity; an unset variable
    // prints as empty.
    const char* verbosity = std::getenv("PROC_VERB");
    std::cout << version_line() << std::endl
              << program_name
              << " [-v] [-i process_ip] [-p process_port] [-w http_port] [-s https_port]"
              << std::endl
              << "  -i, --ip=process_ip        IP adress of the process to connect to (current:"
              << settings.proc_address << ")" << std::endl
              << "  -p, --port=process_port    Port of the process to connect to (current:"
              << settings.proc_port << ")" << std::endl
              << "  -w, --http=http_port       Port to listen for HTTP (current:"
              << settings.http_port << ")" << std::endl
              << "  -s, --https=https_port     Port to listen for HTTPS (current:"
              << settings.https_port << ")" << std::endl
              << "  -a, --param=key=value      Add parameter" << std::endl
              << "  -v, --verbose              Increase verbose level (default PROC_VERB="
              << (verbosity != nullptr ? verbosity : "") << ")" << std::endl
              << "  -V, --version              Show version" << std::endl
              << "  -h, --help                 This help" << std::endl
              << std::endl
              << "You can use env vars PROC_IP, PROC_PORT, HTTP_PORT, HTTPS_PORT to set those "
                 "parameters"
              << std::endl;
}

}  // namespace web_front
