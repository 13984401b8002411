// The forwarder as a Windows service: registered with the service control manager (SCM) by `service install`,
// which runs `zephlog.exe service run` with the forwarder's options; that process hands its main thread to the
// SCM's dispatcher, forwards in the service's thread, and ends on a stop or shutdown control with the cursor saved
// after the last record the collector has. What the forwarder reports goes to zephlog-forward.log beside the
// cursor, as a service has no console; an error that ends it also goes to the event log.
#include "commands/service.h"

#include "platform/tool_services.h"
#include "platform/win/error_text.h"

#include <CLI/CLI.hpp>

#include <windows.h>
// after windows.h
#include <shlobj.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

namespace zephlog::tools {
namespace {

constexpr wchar_t service_name[] = L"zephlog-forward";
constexpr char service_name_text[] = "zephlog-forward";

std::wstring wide(const std::string &text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string narrow(const std::wstring &text) {
    const int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr,
                        nullptr);
    return result;
}

[[noreturn]] void fail(const std::string &what, DWORD error) {
    std::string text = what + ": " + platform::error_text(error);
    if (error == ERROR_ACCESS_DENIED) text += " (run the command as an administrator)";
    throw std::runtime_error(text);
}

std::string full_path(const std::string &path) {
    char buffer[32768];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) fail("cannot make a full path of " + path, GetLastError());
    return std::string(buffer, length);
}

std::string directory_of(const std::string &path) { return path.substr(0, path.find_last_of("\\/")); }

// --- Talking to the SCM -------------------------------------------------------------------------------------------

using sc_handle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, decltype(&CloseServiceHandle)>;

sc_handle open_manager(DWORD access) {
    sc_handle manager(OpenSCManagerW(nullptr, nullptr, access), &CloseServiceHandle);
    if (!manager) fail("cannot open the service control manager", GetLastError());
    return manager;
}

// Paths are made full, since a service starts in the system directory.
std::wstring service_command_line(const forward_options &options) {
    wchar_t program[32768];
    const DWORD length = GetModuleFileNameW(nullptr, program, sizeof program / sizeof program[0]);
    auto quoted = [](const std::wstring &argument) { return L"\"" + argument + L"\""; };
    std::wstring settings;
    for (const std::string &url : options.to) settings += L" --to " + quoted(wide(url));
    // Every option `service install` takes goes to the service: one left out would be a collector checked
    // against other certificates than the ones given.
    const platform::tls_options &tls = options.tls;
    const std::pair<const wchar_t *, std::string> given[] = {
        {L"--tls-ca", tls.ca_file.empty() ? "" : full_path(tls.ca_file)},
        {L"--tls-cert", tls.cert_file.empty() ? "" : full_path(tls.cert_file)},
        {L"--tls-key", tls.key_file.empty() ? "" : full_path(tls.key_file)},
        {L"--tls-server-name", tls.server_name},
        {L"--tls-fingerprint", tls.fingerprint},
        {L"--cursor-file", full_path(options.cursor_file)},
    };
    for (const auto &[option, value] : given) {
        if (!value.empty()) settings += L" " + std::wstring(option) + L" " + quoted(wide(value));
    }
    return quoted(std::wstring(program, length)) + L" service run" + settings + L" " + quoted(wide(full_path(options.file)));
}

// A description for the services list, and a restart 5 s after the service ended with an error, as the Linux
// unit restarts. Neither is needed to run: what the system does not keep is returned, with its reason, for a note.
std::string configure(SC_HANDLE service) {
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t *>(
        L"Sends each record of the zephlog error log to a syslog collector, resuming where it stopped")};
    SC_ACTION restart{SC_ACTION_RESTART, 5000};
    SERVICE_FAILURE_ACTIONSW failure{24 * 3600, nullptr, nullptr, 1, &restart};
    SERVICE_FAILURE_ACTIONS_FLAG on_error_exit{TRUE};
    struct setting {
        DWORD level;
        void *value;
        const char *name;
    };
    const setting settings[] = {{SERVICE_CONFIG_DESCRIPTION, &description, "description"},
                                {SERVICE_CONFIG_FAILURE_ACTIONS, &failure, "restart after a failure"},
                                {SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_error_exit, "restart after an error exit"}};
    std::string left_out;
    for (const setting &each : settings) {
        if (ChangeServiceConfig2W(service, each.level, each.value)) continue;
        // Taken at once: writing anything first would change it. A level the system does not know needs no reason.
        const DWORD error = GetLastError();
        const bool unknown = error == ERROR_SUCCESS || error == ERROR_INVALID_LEVEL;
        left_out += std::string(left_out.empty() ? "" : "; ") + each.name +
                    (unknown ? "" : " (" + platform::error_text(error) + ")");
    }
    return left_out;
}

// What a second install finds: the service there already, and whether it runs.
[[noreturn]] void installed_already(SC_HANDLE manager) {
    std::string state = "is installed already";
    const sc_handle service(OpenServiceW(manager, service_name, SERVICE_QUERY_STATUS), &CloseServiceHandle);
    SERVICE_STATUS_PROCESS running{};
    DWORD size = 0;
    if (service && QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE *>(&running),
                                        sizeof running, &size) &&
        running.dwCurrentState == SERVICE_RUNNING) {
        state += " and runs (process " + std::to_string(running.dwProcessId) + ")";
    }
    throw std::runtime_error(std::string("the service ") + service_name_text + " " + state +
                             "; 'zephlog service remove' removes it");
}

int install(const forward_options &options) {
    const std::wstring command = service_command_line(options);
    const sc_handle manager = open_manager(SC_MANAGER_CREATE_SERVICE);
    const sc_handle service(CreateServiceW(manager.get(), service_name, L"zephlog forwarder", SERVICE_ALL_ACCESS,
                                           SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
                            &CloseServiceHandle);
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS) installed_already(manager.get());
        fail(std::string("cannot install the service ") + service_name_text, error);
    }
    const std::string left_out = configure(service.get());
    std::cout << "installed the service " << service_name_text << ", started with Windows: " << narrow(command)
              << "\nstart it now with: sc start " << service_name_text << '\n';
    if (!left_out.empty()) {
        std::cout << "this system keeps no " << left_out << " for its services; the service runs without it\n";
    }
    return 0;
}

// Asks a running service to stop and waits up to 30 s for it.
void stop(SC_HANDLE service) {
    SERVICE_STATUS state{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &state)) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE) return;
        if (error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) fail("cannot stop the service", error);  // else stopping
    }
    for (int waited_ms = 0; state.dwCurrentState != SERVICE_STOPPED; waited_ms += 100) {
        if (waited_ms >= 30000) throw std::runtime_error("the service did not stop within 30 s");
        Sleep(100);
        if (!QueryServiceStatus(service, &state)) fail("cannot ask the service for its state", GetLastError());
    }
}

int remove() {
    const sc_handle manager = open_manager(SC_MANAGER_CONNECT);
    const sc_handle service(OpenServiceW(manager.get(), service_name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE),
                            &CloseServiceHandle);
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            std::cerr << "zephlog: service: " << service_name_text << " is not installed\n";
            return 1;
        }
        fail(std::string("cannot open the service ") + service_name_text, error);
    }
    stop(service.get());
    if (!DeleteService(service.get())) fail(std::string("cannot remove the service ") + service_name_text, GetLastError());
    std::cout << "removed the service " << service_name_text << '\n';
    return 0;
}

// --- The service itself -------------------------------------------------------------------------------------------

// What the SCM was last told. The service's thread and the control handler's both report.
std::mutex status_mutex;
SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};

void report(DWORD state, int exit_status = 0) {
    const std::lock_guard<std::mutex> lock(status_mutex);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
    status.dwWin32ExitCode = exit_status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
    status.dwCheckPoint = pending ? status.dwCheckPoint + 1 : 0;
    // A stop waits for the collector's answers to what was sent, up to the answer timeout (90 s by default).
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 95000 : pending ? 5000 : 0;
    if (status_handle != nullptr) SetServiceStatus(status_handle, &status);
}

DWORD WINAPI control_handler(DWORD control, DWORD, void *, void *) { return service_control(control); }

// A line with the local time in the service's log.
void note(const std::string &text) {
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
    std::cerr << stamp << " zephlog: service: " << text << std::endl;
}

// The error that ended the service, for the administrator who looks in the event log's Application log first.
void report_event(const std::string &text) {
    const HANDLE source = RegisterEventSourceW(nullptr, service_name);
    if (source == nullptr) return;
    const std::wstring message = wide(text);
    const wchar_t *strings[] = {message.c_str()};
    ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

// The cursor's directory, made if missing, holds the service's log, which takes the standard error.
void open_service_log(const std::string &cursor) {
    const std::string directory = directory_of(full_path(cursor));
    const int made = SHCreateDirectoryExA(nullptr, directory.c_str(), nullptr);
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
        fail("cannot make the cursor's directory " + directory, static_cast<DWORD>(made));
    }
    // std::cerr, which the forwarder reports on, takes the file: a service's stderr has none behind it.
    const std::string log = directory + "\\zephlog-forward.log";
    auto *file = new std::ofstream(log, std::ios::app);  // kept until the end: std::cerr is flushed at exit
    if (!*file) throw std::runtime_error("cannot open " + log + ": " + std::generic_category().message(errno));
    std::cerr.rdbuf(file->rdbuf());
    std::cerr.clear();
}

const forward_options *service_forwarding = nullptr;  // set before the dispatcher starts the service

void WINAPI service_main(DWORD, wchar_t **) {
    status_handle = RegisterServiceCtrlHandlerExW(service_name, control_handler, nullptr);
    if (status_handle == nullptr) return;  // the SCM did not start this process
    report(SERVICE_START_PENDING);
    report(SERVICE_STOPPED, serve(*service_forwarding));
}

int run(const forward_options &options) {
    service_forwarding = &options;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t *>(service_name), service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        const DWORD error = GetLastError();
        if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) fail("cannot reach the service control manager", error);
        std::cerr << "zephlog service run: the service control manager starts this; in a console, run "
                     "'zephlog forward' instead\n";
        return 2;
    }
    return static_cast<int>(status.dwServiceSpecificExitCode);
}

}  // namespace

std::string default_service_cursor() {
    wchar_t *folder = nullptr;
    std::wstring program_data;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder))) program_data = folder;
    CoTaskMemFree(folder);
    if (program_data.empty()) {
        const char *variable = std::getenv("PROGRAMDATA");
        return std::string(variable != nullptr ? variable : "C:\\ProgramData") + "\\zephlog\\forward.cursor";
    }
    return narrow(program_data) + "\\zephlog\\forward.cursor";
}

unsigned long service_control(unsigned long control) {
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        if (service_state() != SERVICE_STOPPED) report(SERVICE_STOP_PENDING);
        platform::request_stop();
        return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:  // `sc control zephlog-forward paramchange`: SIGHUP's part on Linux
        platform::request_reload();
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

unsigned long service_state() {
    const std::lock_guard<std::mutex> lock(status_mutex);
    return status.dwCurrentState;
}

int serve(const forward_options &options) {
    try {
        open_service_log(options.cursor_file);
        std::string collectors;
        for (const std::string &url : options.to) collectors += (collectors.empty() ? "" : ", then ") + url;
        note("forwarding " + options.file + " to " + collectors + ", cursor " + options.cursor_file);
        report(SERVICE_RUNNING);
        const int status = forward(options);
        note("stopped");
        return status;
    } catch (const std::exception &e) {
        note(std::string("stopped: ") + e.what());
        report_event(std::string(service_name_text) + " stopped: " + e.what());
        return 1;
    }
}

namespace {

// The parsed command line of `zephlog service`.
struct service_options {
    forward_options forwarding;  // FILE, --to and --cursor-file; the cursor has a default place here
    CLI::App *install = nullptr;
    CLI::App *remove = nullptr;
    CLI::App *run = nullptr;
} servicing;

}  // namespace

void add_service_options(CLI::App &subcommand) {
    subcommand.require_subcommand(1);
    servicing.install = subcommand.add_subcommand(
        "install", "Register the forwarder as a service; the cursor's default is " + default_service_cursor());
    servicing.remove = subcommand.add_subcommand("remove", "Stop the service and remove it");
    servicing.run = subcommand.add_subcommand("run", "The service itself, as the service control manager starts it");
    servicing.run->group("");  // not for people
    add_forwarding_options(*servicing.install, servicing.forwarding);
    add_forwarding_options(*servicing.run, servicing.forwarding);
}

int run_service(const CLI::App &) {
    if (servicing.remove->parsed()) return remove();
    forward_options &options = servicing.forwarding;
    if (options.cursor_file.empty()) options.cursor_file = default_service_cursor();
    return servicing.install->parsed() ? install(options) : run(options);
}

}  // namespace zephlog::tools
