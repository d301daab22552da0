// Ending the process as a signal's default action does, also where that action does nothing: the first
// process of a PID namespace (the service as process 1 of a container) gets no default action for signals
// it has no handler for, so SIGTERM would be dropped and a stop would wait for SIGKILL.
#pragma once

// Ends the process by the signal itself (a supervisor sees the signal); where that is dropped, with exit
// status 128 + signo, as a shell reports such an end. Async-signal-safe.
[[noreturn]] void EndBySignal(int signo);

// As the first process of a PID namespace, gives SIGTERM a handler that ends the process as elsewhere;
// anywhere else it leaves SIGTERM's default action alone.
void EndOnSigtermEvenAsFirstProcess();
