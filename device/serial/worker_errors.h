// The three exception types of the serial worker thread and the numbers of its fatal errors.
#pragma once

#include <winplat/types.h>

namespace recvdev {

// Each is thrown as a 32-bit value: throw tageCVSDErr{CVSDErrReadIssue}.
// The worker's top level catches them (CommWorker::Run and the port loop).

// Fatal: the worker tells the user "Fatal Serial Device Error <n>" and ends.
enum tageCVSDErr : DWORD {
  CVSDErrCommEventArm = 11,       // comm event wait could not be armed
  CVSDErrReadIssue = 13,          // a read could not be issued
  CVSDErrWriteIssue = 14,         // a write could not be issued
  CVSDErrReadResult = 15,         // read result unavailable
  CVSDErrWriteResult = 16,        // write result unavailable
  CVSDErrModemStatus = 17,        // modem status unreadable
  CVSDErrCableCheckRts = 18,      // RTS could not be set for the cable check
  CVSDErrClearOnEvent = 20,       // ClearCommError failed on a comm event
  CVSDErrTimeouts = 21,           // comm time-outs could not be set
  CVSDErrQueueFull = 22,          // outbound queue full
  CVSDErrPartialFrame = 24,       // outbound queue holds a partial frame
  CVSDErrStackReset = 25,         // the paging stack could not be restarted
  CVSDErrEepromRange = 27,        // EEPROM address or value above 255
  CVSDErrTxFull = 28,             // transmit queue full (CE_TXFULL)
  CVSDErrWriteEventClear = 30,    // write event could not be cleared
  CVSDErrFrameRefused = 31,       // a queued frame was refused
  CVSDErrReadWithoutEvent = 33,   // a read completed at once without its event
  CVSDErrClearOnQuery = 35,       // ClearCommError failed on a state query
  CVSDErrEventsCreate = 38,       // the three I/O events could not be created (reported, not thrown)
  CVSDErrConfigure = 39,          // the port could not be configured (reported, not thrown)
  CVSDErrEepromEcho = 129,        // fourth mismatching EEPROM echo
  CVSDErrFaultBase = 128,         // + status byte 2: fourth receiver fault report
};

// The port must be closed and reopened; the value is always 0.
enum tageCVSDResetPort : DWORD {
  CVSDResetPort = 0,
};

// A runtime error of the link; the worker ends with "Serial device runtime error <n>".
enum tagserDevErr : DWORD {
  SerDevErrUndefinedTimer = 2,
};

}  // namespace recvdev
