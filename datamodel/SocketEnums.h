#pragma once
// Frame formats of a connection and the state of its length-prefixed reader.

#include <cstdint>

enum TSocketTransferMode : int32_t {
  // No framing: received bytes are dropped, nothing is sent.
  SocketTransferModeNone = 0,
  // "<decimal length>;<payload>": the only format the programs use.
  SocketTransferModeSizeable = 1,
  // 0x0B, payload, 0x1C 0x0D (HL7 minimal lower layer block).
  SocketTransferModeLowerLayer = 2,
};

enum TSocketReadState : int32_t {
  SocketReadStateNone = 0,     // no frame begun yet
  SocketReadStateReading = 1,  // a frame's payload is incomplete
  SocketReadStateReaded = 2,   // the last frame is complete; the next bytes begin a new one
};
