// The built-in template tags every page can use besides its extension's own:
// server state as script objects, single values as text, response
// controls, navigation and tag tables, and the debug pages' tags.
#pragma once
#include <cstdint>
#include <string>

#include "server/pages/template_engine.h"

// In their fixed order: a shortened tag name selects the first entry that
// begins with it. Ended by an entry with a null name.
extern const RUVOHtmlTag SystemFormTags[];

// Applies the request's parameters as settings (login requirement,
// redirect, device identifier, administrator options); section 2 taken.
// 1015 when the page must redirect to the login page, else 0. BUFFER
// (SIZE bytes, may be null) receives the login page's path when a login
// setting was given.
int SetObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, char* buffer, int size);

// Helpers shared by the tag files.
// The request behind ECB, or null.
HTTPRequestPacket* VxlTagRequest(EXTENSION_CONTROL_BLOCK* ecb);
// A value from outside written as text that stays inert in HTML text,
// attributes and script strings (& < > " ' \ CR LF as character
// references). A null TEXT writes nothing; the writer's result, or 0.
int VxlTagWriteText(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text);
// A value from outside inside a script string literal.
int VxlTagWriteScript(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, const char* text);
std::string VxlTagTextEscape(const char* text);
// The rights word support function 2005 gives for PROPERTY (0: none found).
uint32_t VxlTagCheckSecurity(EXTENSION_CONTROL_BLOCK* ecb, const char* property);
// 1 when debug forms are installed and the request has read and write
// rights on the property Debug.
int VxlTagDebugAllowed(EXTENSION_CONTROL_BLOCK* ecb);
// The value of parameter NAME_EQUALS ("Name=") up to "&", CR or LF, or "".
std::string VxlTagParameter(EXTENSION_CONTROL_BLOCK* ecb, const char* nameEquals);
// The request's session is an administrator's; an anonymous session
// becomes one whose login is in progress (1 when it changed).
int VxlTagIsAdministrator(HTTPRequestPacket* request);
int VxlTagSetLoginInProgress(HTTPRequestPacket* request);
// 1 when ARGUMENT (non-empty) is NAME, or its beginning, ignoring case.
int VxlTagSelects(const char* argument, const char* name);

// The tags, by family (string_tags.cpp, function_tags.cpp, object_tags.cpp,
// navigation_tags.cpp, debug_tags.cpp; FormToken in system_tags.cpp).
int StringUserCookie(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringSessionKey(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringResponseCookie(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringSystemName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringIsapiAlias(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringQueryString(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringUserAccountName(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringUserAccountGroup(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringRedirectUrl(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringRedirectQueryString(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringChecked(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringUserExpirationDays(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringDiscoveryInterval(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringHttpRequest(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringLocalAccess(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringCheckSecurity(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int StringReleaseFreeMemoryMinutes(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int VariablesProxyConfiguration(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

int FunctionAddHeader(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int FunctionContentType(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

int ObjectIsapiECB(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectHTTPRequest(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectWorkingSet(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectIsapiExtension(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectDiscoveryData(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectManagementServers(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectConnectionData(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectIsapiProperties(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectRUVDProperties(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectIsapiStatus(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectIpAddresses(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

int TableDisplayTags(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
// The session's form token, for the hidden FormToken field of a form.
int FormToken(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int ObjectNavigationTag(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);

int DebugFormAvailable(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugFileInformation(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugPoolInformation(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugMemoryHexDump(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugCategoriesForm(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugAppletConsole(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugActiveRequests(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugMemoryObject(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugSearchPaths(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
int DebugHoldRequests(EXTENSION_CONTROL_BLOCK* ecb, RUVOTagWriter writer, long value);
