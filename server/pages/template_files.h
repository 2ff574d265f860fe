// Which file on disk serves a requested page: the per-user cache
// directories, the search of the home-page, extension and user trees by
// language, template archives (stored members only), and the translation
// files that translatable texts are looked up in.
#pragma once
#include "server/pages/template_engine.h"

// Paths hold 260 characters and the terminator; a longer one is refused.
constexpr int kFormPathSize = 261;

// User directories into BUFFER (kFormPathSize bytes). The first two end in
// "/" and are created; the prefix is not. 0, or 1 when the path does not
// fit or cannot be made.
int VxlRuvoBuildUserXXXXPath(HTTPRequestPacket* request, char* buffer);
int VxlRuvoBuildShortUserXXXXPath(HTTPRequestPacket* request, char* buffer);
int VxlRuvoGetUserXXXXPath(HTTPRequestPacket* request, char* buffer);

// What a search found besides the chosen path.
struct VxlFormSearch {
  char relative[kFormPathSize];       // the chosen path's part below its tree
  char extensionName[kFormPathSize];  // "" for the user tree
  int htmPosition;                    // of ".htm" in the relative part, -1 none
  int userTree;                       // the path lay in the user's tree
};

// Finds the template for PATH (a full path, kFormPathSize bytes, rewritten
// to the chosen file). EXTENSION null means the request's current one. With
// DEBUG each candidate is listed as an HTML table row. 0; 1 when the path
// was refused (a ".." component), PATH is then "".
int VxlRuvoSearchHtmlForm(HTTPRequestPacket* request, const RUVOIsapiExtensionRecord* extension, char* path,
                          VxlFormSearch* found, RUVOTagWriter debug, long value);

// Fills SLOT (kFormPathSize, when empty) with CANDIDATE, or with the
// extracted MEMBER of the archive CANDIDATE. 1 when the slot was filled.
int CheckFile(HTTPRequestPacket* request, const char* candidate, char* slot, const char* member,
              const char* extensionName, RUVOTagWriter debug, long value);
// Unpacks MEMBER (or its ".frm" form for ".htm") of a stored-only archive
// into the user's directory; EXTRACTED (kFormPathSize) gets its path and
// the file goes on the request's delete stack. 1 when found.
int CheckArchive(HTTPRequestPacket* request, const char* archive, const char* member, const char* extensionName,
                 char* extracted);
// Writes the translation of TAG NAME (may hold "=file") through WRITER: 1
// when found. ROOT is the extension's directory, TEMPLATE the page's path.
int LookUpTranslation(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* root, const char* templatePath,
                      const char* extensionName, const char* tagName);
int CheckTranslateFile(HTTPRequestPacket* request, const char* candidate, char* slot, const char* member,
                       const char* extensionName);

// 1 when TEXT is a relative path that stays below its directory: not
// empty, no leading "/", no "\\", no ".." component, no control bytes.
int VxlRuvoSafeRelativePath(const char* text);
