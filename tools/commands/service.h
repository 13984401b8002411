// `zephlog service` (Windows only): the forwarder as a Windows service named zephlog-forward.
//   service install --to URL [--cursor-file PATH] [FILE]   registers it, to start with Windows
//   service remove                                         stops it and deletes it
//   service run ...                                        the service itself, started by the service control
//                                                          manager with the options given to install
#pragma once

#include "commands/forward.h"

namespace zephlog::tools {

// The cursor file when none is given: forward.cursor in %ProgramData%\zephlog.
std::string default_service_cursor();

// The service's work between START_PENDING and STOPPED: opens zephlog-forward.log beside the cursor (making the
// cursor's directory) as the standard error, reports RUNNING and forwards until a stop is requested. Returns the
// exit status that STOPPED reports; an error that ends it is also written to the event log.
int serve(const forward_options &options);

// The service's answer to a control code of the service control manager: stop and shutdown report STOP_PENDING
// and ask the forwarder to stop; interrogate is answered; others are refused. Here for the tests, which call it
// with controls that Wine never sends.
unsigned long service_control(unsigned long control);

// The state (SERVICE_RUNNING, ...) the service last reported, for the tests.
unsigned long service_state();

}  // namespace zephlog::tools
