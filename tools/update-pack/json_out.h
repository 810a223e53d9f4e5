// JSON text for build pipelines: one object on standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pack {

std::string JsonString(std::string_view sv);

class JsonObject {
  public:
    JsonObject& Raw(const char* pszKey, const std::string& sValue) {
        m_s += (m_s.empty() ? "" : ",") + JsonString(pszKey) + ":" + sValue;
        return *this;
    }
    JsonObject& Str(const char* pszKey, std::string_view sv) { return Raw(pszKey, JsonString(sv)); }
    JsonObject& Num(const char* pszKey, long long ll) { return Raw(pszKey, std::to_string(ll)); }
    JsonObject& Bool(const char* pszKey, bool b) { return Raw(pszKey, b ? "true" : "false"); }
    JsonObject& Null(const char* pszKey) { return Raw(pszKey, "null"); }
    std::string Text() const { return "{" + m_s + "}"; }

  private:
    std::string m_s;
};

std::string JsonArray(const std::vector<std::string>& vValues);

std::string JsonStrings(const std::vector<std::string>& vTexts);

}  // namespace pack
