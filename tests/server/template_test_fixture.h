// A working set and one request of user 0x2A for the template tests: a
// private data directory, an extension "/Test" whose pages live in ext/,
// its control block, and the end of a request as the road does it
// (every file on the delete stack removed, the pool group released).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "server/base/os_layer.h"
#include "server/http/extension_registry.h"
#include "server/pages/template_engine.h"
#include "server/pages/template_files.h"
#include "tests/server/server_test_dir.h"

namespace templatetest {

using servertest::ReadBytes;
using servertest::TempDir;
using servertest::WriteBytes;

constexpr uint32_t kPort = 0x1234;

struct FormRequest {
  HTTPRequestPacket* request = nullptr;
  EXTENSION_CONTROL_BLOCK* ecb = nullptr;
};

class TemplateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = std::make_unique<RUVOWorkingSet>();
    snprintf(ws_->dataDirectory, sizeof ws_->dataDirectory, "%s", (dir_ / "data").c_str());
    snprintf(ws_->extensionBase, sizeof ws_->extensionBase, "%s", (dir_ / "base").c_str());
    ws_->portWord = kPort;
    std::filesystem::create_directories(dir_ / "data/homepage");
    std::filesystem::create_directories(dir_ / "ext");
    extension_ = std::make_unique<RUVOIsapiExtensionRecord>();
    snprintf(extension_->Name, sizeof extension_->Name, "/Test");
    snprintf(extension_->UrlBase, sizeof extension_->UrlBase, "%s", ext().c_str());
    snprintf(extension_->HostInetPort, sizeof extension_->HostInetPort, "%u", kPort);
    ws_->extensions = extension_.get();
    VxlRuvoInstallTemplateEngine(ws_.get());
    Begin();
  }
  void TearDown() override {
    End(&current_);
    VxlRuvoFreePools(ws_->poolRoot, VXL_HERE);
  }

  std::string ext() const { return dir_ / "ext"; }
  std::string data() const { return dir_ / "data"; }
  std::string UserDirectory() const {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "/cache/USER%04X/PORT%04X", 0x2A, kPort);
    return data() + buffer;
  }

  FormRequest NewRequest(const char* query = nullptr) {
    FormRequest made;
    VxlPoolGroup group = kPoolNewGroup;
    HTTPRequestPacket* request = VxlRuvoNew<HTTPRequestPacket>(&ws_->poolRoot, &group, 1, VXL_HERE);
    VxlRuvoInitializeRequest(request);
    request->poolGroup = group;
    request->workingSet = ws_.get();
    request->method = kMethodGet;
    request->userNumber = 0x2A;
    request->currentExtension = extension_.get();
    request->socket = -1;
    auto* ecb = VxlRuvoNew<EXTENSION_CONTROL_BLOCK>(&ws_->poolRoot, &request->poolGroup, 1, VXL_HERE);
    ecb->cbSize = kControlBlockSize;
    ecb->ConnID = request;
    ecb->lpszQueryString = const_cast<char*>(query != nullptr ? query : "");
    request->controlBlock = ecb;
    made.request = request;
    made.ecb = ecb;
    return made;
  }
  void Begin(const char* query = nullptr) {
    End(&current_);
    current_ = NewRequest(query);
    request_ = current_.request;
    ecb_ = current_.ecb;
  }
  // The end of a request: its files go, then its pool group.
  void End(FormRequest* made) {
    if (made->request == nullptr) return;
    for (VxlFileNameEntry* entry = made->request->filesToDelete; entry != nullptr; entry = entry->next)
      unlink(entry->name);
    VxlRuvoClearPool(ws_->poolRoot, made->request->poolGroup, VXL_HERE);
    made->request = nullptr;
    if (made == &current_) request_ = nullptr;
  }

  // Expands TEMPLATE (a name below ext/, as a page asked for with
  // ".htm") for the current request; the page's bytes.
  std::string Expand(const std::string& name, const RUVOHtmlTag* tags, int* result = nullptr,
                     FormRequest* on = nullptr) {
    FormRequest* made = on != nullptr ? on : &current_;
    char path[kFormPathSize];
    snprintf(path, sizeof path, "%s/%s", ext().c_str(), name.c_str());
    uint32_t changes = 0;
    int r = VxlRuvoProcessHtmlForm(made->ecb, kFormSendForm, 1, path, tags, nullptr, &changes, 0);
    if (result != nullptr) *result = r;
    return ReadBytes(made->request->translatedPath);
  }

  TempDir dir_;
  std::unique_ptr<RUVOWorkingSet> ws_;
  std::unique_ptr<RUVOIsapiExtensionRecord> extension_;
  FormRequest current_;
  HTTPRequestPacket* request_ = nullptr;
  EXTENSION_CONTROL_BLOCK* ecb_ = nullptr;
};

}  // namespace templatetest
