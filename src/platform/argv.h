// An argument vector for execv: owns its texts, hands execv its pointers and
// prints itself for the log with one chosen element (a password) masked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ArgVector {
  public:
    ArgVector() = default;
    ArgVector(std::initializer_list<std::string_view> args) {
        for (std::string_view a : args) Add(a);
    }

    ArgVector& Add(std::string_view sv) {
        m_vArgs.emplace_back(sv);
        return *this;
    }
    // Marks the most recently added element as secret: Describe prints "***".
    ArgVector& AddSecret(std::string_view sv) {
        Add(sv);
        m_iSecret = static_cast<int>(m_vArgs.size()) - 1;
        return *this;
    }

    size_t Size() const { return m_vArgs.size(); }
    const std::string& operator[](size_t i) const { return m_vArgs[i]; }

    // NULL-terminated pointer array, valid until the vector changes.
    char* const* Data() {
        m_vPtrs.clear();
        for (std::string& s : m_vArgs) m_vPtrs.push_back(s.data());
        m_vPtrs.push_back(nullptr);
        return m_vPtrs.data();
    }

    // The words joined by blanks, a secret element replaced by "***".
    std::string Describe() const {
        std::string out;
        for (size_t i = 0; i < m_vArgs.size(); ++i) {
            if (i) out += ' ';
            out += static_cast<int>(i) == m_iSecret ? std::string("***") : m_vArgs[i];
        }
        return out;
    }

  private:
    std::vector<std::string> m_vArgs;
    std::vector<char*> m_vPtrs;
    int m_iSecret = -1;
};
