// The relay of requests for other instances' extensions on this host: the
// browser's request line, headers and body go to the other instance with
// its session forwarded, and the answer is copied back; the same road
// carries the template engine's tag and translation look-ups and merges the
// other instances' extension headers into this server's "OPTIONS *" answer.
// Only this host's own addresses are ever relayed to.
#pragma once
#include <cstdint>

#include "server/http/control_block.h"
#include "server/net/client.h"

// The room of one rebuilt "OPTIONS *" header; longer ones are cut.
constexpr int kRelayHeaderBufferSize = 260;

// 1 when the current extension belongs to another instance, 0 when it is
// this server's; its address (network order) and port go out when asked.
int VxlRuvoClientCheckRedirect(EXTENSION_CONTROL_BLOCK* ecb, uint32_t* address, unsigned* port);
// A client request connected to the current extension's instance, or null.
HTTPClientPacket* VxlRuvoRedirectConnect(EXTENSION_CONTROL_BLOCK* ecb);
// Relays REQUEST over the connected CLIENT with REQUEST LINE, runs
// COMPLETION on the answer and frees CLIENT.
void VxlRuvoSetupProxy(HTTPRequestPacket* request, HTTPClientPacket* client, const char* requestLine,
                       VxlClientCompletion completion);
// A look-up on the instance at ADDRESS (0: this machine) and PORT; always 0,
// the outcome goes to PROGRESS.
int VxlRuvoProxy(HTTPRequestPacket* request, uint32_t address, unsigned port, const char* requestLine,
                 VxlClientProgress progress, void* user, VxlClientCompletion completion);

// The browser's headers onto CLIENT: its own cookie as a forward, the
// relay's own names dropped, then the relay's headers added.
void CopySymbolTable(HTTPClientPacket* client, HTTPRequestPacket* request);
// Completions: the answer copied to the browser; the "OPTIONS *" merge;
// nothing.
void RedirectProcess(HTTPClientPacket* client);
void OptionsStarRedirector(HTTPClientPacket* client);
void VxlRuvoAddClientExtensionHeaders(HTTPClientPacket* client, HTTPRequestPacket* request);
void NullRedirector(HTTPClientPacket* client);

// 1 when ADDRESS (network order) is this host's: 127.0.0.0/8, the working
// set's address or one of the machine's.
int VxlRuvoIsRelayAddress(RUVOWorkingSet* ws, uint32_t address);
// The root extension's hand-over: 0 when the request was answered here
// (relayed, refused, or 502 for a silent instance), non-zero when no
// connection could be made.
int VxlRuvoRelayRequest(HTTPRequestPacket* request, uint32_t address, unsigned port);
// The template engine's fetch from the instance on PORT: the reply status,
// the kept answer's path in FILE (261 bytes) and on the delete stack.
int VxlRuvoRelayFormFetch(HTTPRequestPacket* request, int port, const char* requestLine, char* file);
// Fills the relay hook and the template engine's fetcher.
void VxlRuvoInstallRelay(RUVOWorkingSet* ws);
