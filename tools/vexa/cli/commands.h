#pragma once
// The commands of vexa. Each takes the arguments after its name and returns the exit
// code; failures are raised as Failure (base/console.h).

#include <string>
#include <vector>

namespace vexa {

using Arguments = std::vector<std::string>;

// Through the module (commands_module.cpp).
int CmdRegister(const Arguments& args);
int CmdConfig(const Arguments& args);
int CmdScan(const Arguments& args);
int CmdImport(const Arguments& args);
int CmdPublish(const Arguments& args);
// The second line of vexa --version: the module vexa would load, its version and its file.
void PrintModuleVersion();

// Offline, on the core library (commands_data.cpp).
int CmdInfo(const Arguments& args);
int CmdDump(const Arguments& args);
int CmdConvert(const Arguments& args);
int CmdJobXml(const Arguments& args);
int CmdSchema(const Arguments& args);
int CmdJobFile(const Arguments& args);

// commands_generate.cpp
int CmdGenerate(const Arguments& args);

// On a store (commands_store.cpp).
int CmdBatches(const Arguments& args);
int CmdForget(const Arguments& args);
int CmdCheck(const Arguments& args);
int CmdExport(const Arguments& args);
// commands_copy.cpp
int CmdCopy(const Arguments& args);

// commands_isoxml.cpp
int CmdExportIsoxml(const Arguments& args);

// commands_report.cpp
int CmdReport(const Arguments& args);

}  // namespace vexa
