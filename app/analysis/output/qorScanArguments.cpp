#include "qorScanArguments.h"

#include <utility>

#include "qorHelpSwitch.h"
#include "qorStrings.h"

namespace {

bool IsSwitch(const std::wstring& param, const wchar_t* name) { return QorLowerCase(param) == name; }

bool IsAnySwitch(const std::wstring& param) {
  return IsSwitch(param, L"/scan") || IsSwitch(param, L"/json") || IsSwitch(param, L"/csv") ||
         IsSwitch(param, L"/capture") || IsSwitch(param, L"/usermode") ||
         IsSwitch(param, L"/requiredriver") || IsSwitch(param, L"/quiet") || IsSwitch(param, L"/dump");
}

// A switch with a value (/json, /csv, /dump) at params[i]: its value taken
// into value; false with error set when given twice or without a value.
bool TakeValue(const std::vector<std::wstring>& params, std::size_t& i, std::wstring& value, std::wstring& error) {
  const std::wstring& param = params[i];
  if (!value.empty()) {
    error = param + L" is given twice";
    return false;
  }
  if (i + 1 >= params.size() || params[i + 1].empty() || IsAnySwitch(params[i + 1])) {
    error = param + (IsSwitch(param, L"/dump") ? L" needs a folder name after it" : L" needs a file name after it");
    return false;
  }
  value = params[++i];
  return true;
}

}  // namespace

bool QorParseScanArguments(const std::vector<std::wstring>& params, bool withScenario, TQorScanArguments& args,
                           std::wstring& error) {
  TQorScanArguments parsed;
  if (params.empty() || !IsSwitch(params[0], L"/scan")) {
    error = L"the first parameter is not /scan";
    return false;
  }
  if (params.size() < 2 || params[1].empty() || IsAnySwitch(params[1])) {
    error = L"no report file";
    return false;
  }
  parsed.report = params[1];
  for (std::size_t i = 2; i < params.size(); ++i) {
    const std::wstring& param = params[i];
    if (IsSwitch(param, L"/quiet")) {
      if (parsed.quiet) {
        error = param + L" is given twice";
        return false;
      }
      parsed.quiet = true;
      continue;
    }
    if (IsSwitch(param, L"/usermode") || IsSwitch(param, L"/requiredriver")) {
      bool& flag = IsSwitch(param, L"/usermode") ? parsed.usermode : parsed.requireDriver;
      if (flag) {
        error = param + L" is given twice";
        return false;
      }
      flag = true;
      if (parsed.usermode && parsed.requireDriver) {
        error = L"/usermode and /requiredriver exclude each other";
        return false;
      }
      continue;
    }
    std::wstring* value = IsSwitch(param, L"/json")  ? &parsed.json
                          : IsSwitch(param, L"/csv") ? &parsed.csv
                          : IsSwitch(param, L"/dump") ? &parsed.dump
                                                      : nullptr;
    if (value != nullptr) {
      if (!TakeValue(params, i, *value, error)) return false;
      continue;
    }
    if (withScenario && i + 1 == params.size() && !param.empty() && param[0] != L'/') {
      parsed.scenario = param;
      continue;
    }
    error = L"unexpected parameter \"" + param + L"\"";
    return false;
  }
  args = std::move(parsed);
  return true;
}

bool QorParseCaptureArguments(const std::vector<std::wstring>& given, bool withScenario, TQorCaptureArguments& args,
                              std::wstring& error) {
  // /quiet anywhere after the capture file, once; the rest keeps its order.
  std::vector<std::wstring> params;
  bool quiet = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (i >= 2 && IsSwitch(given[i], L"/quiet")) {
      if (quiet) {
        error = given[i] + L" is given twice";
        return false;
      }
      quiet = true;
      continue;
    }
    params.push_back(given[i]);
  }
  if (params.empty() || !IsSwitch(params[0], L"/capture")) {
    error = L"the first parameter is not /capture";
    return false;
  }
  if (params.size() < 2 || params[1].empty() || IsAnySwitch(params[1])) {
    error = L"no capture file";
    return false;
  }
  TQorCaptureArguments parsed;
  parsed.capture = params[1];
  for (std::size_t i = 2; i < params.size(); ++i) {
    const std::wstring& param = params[i];
    if (IsSwitch(param, L"/usermode") || IsSwitch(param, L"/requiredriver")) {
      bool& flag = IsSwitch(param, L"/usermode") ? parsed.usermode : parsed.requireDriver;
      if (flag) {
        error = param + L" is given twice";
        return false;
      }
      flag = true;
      if (parsed.usermode && parsed.requireDriver) {
        error = L"/usermode and /requiredriver exclude each other";
        return false;
      }
      continue;
    }
    if (IsSwitch(param, L"/dump")) {
      if (!TakeValue(params, i, parsed.dump, error)) return false;
      continue;
    }
    if (withScenario && i + 1 == params.size() && !param.empty() && param[0] != L'/') {
      parsed.scenario = param;
      continue;
    }
    error = L"unexpected parameter \"" + param + L"\"";
    return false;
  }
  parsed.quiet = quiet;
  args = std::move(parsed);
  return true;
}

namespace {

bool IsScenarioFile(const std::wstring& param) { return !param.empty() && param[0] != L'/' && param[0] != L'-'; }

}  // namespace

TQorRunRequest QorClassifyRunRequest(const std::vector<std::wstring>& params, bool withScenario) {
  for (const std::wstring& param : params)
    if (QorIsHelpSwitch(param)) return TQorRunRequest::Help;
  if (params.empty()) return TQorRunRequest::Window;
  if (IsSwitch(params[0], L"/scan")) return TQorRunRequest::Scan;
  if (IsSwitch(params[0], L"/capture")) return TQorRunRequest::Capture;
  const bool scenarioOnly = withScenario && params.size() == 1 && IsScenarioFile(params[0]);
  if (scenarioOnly) return TQorRunRequest::Window;
  if (IsSwitch(params[0], L"/uninstall") &&
      (params.size() == 1 || (withScenario && params.size() == 2 && IsScenarioFile(params[1]))))
    return TQorRunRequest::Uninstall;
  return TQorRunRequest::Unknown;
}
