#pragma once
// The events by which the message handler asks the service module for what only the module
// can do, without depending on it. Firing an unbound event does nothing.

#include <cstdint>
#include <functional>
#include <string>

class TMyEventHandlerService {
 public:
  using TNotifyEvent = std::function<void(void* Sender)>;
  using TReadBytesStartEvent = std::function<void(void* Sender, uint32_t& BufferSize)>;
  using TReadBytesReadEvent = std::function<void(void* Sender, uint32_t& Position)>;
  using TSendMessageToOtherClientsEvent =
      std::function<void(void* Sender, const std::string& Message)>;

  // Restart of the flood-check timer, asked for on every new client connection.
  TNotifyEvent OnCheckbombardement;
  // A viewer asked for a service restart; the hub passes itself as sender.
  TNotifyEvent OnRestartService;
  // Declared for the viewer's hub's shape; nothing in the service raises them.
  TReadBytesStartEvent OnReadBytesStart;
  TReadBytesReadEvent OnReadBytesRead;
  TNotifyEvent OnReadBytesEnd;
  TSendMessageToOtherClientsEvent OnSendMessageToOtherClients;

  void Checkbombardement(void* Sender = nullptr);
  void RestartService();
};

extern TMyEventHandlerService* GlobalServiceEventHub;
