// An environment variable set for a while, e.g. a give-up time a test shortens.
#pragma once

#include <cstdlib>
#include <string>

namespace VelaTest {

// Sets the variable; the destructor removes it. Set it before the threads that read it start,
// or while none of them reads it.
class CScopedVariable {
public:
    CScopedVariable(const char* name, const std::string& value) : m_name(name) {
        setenv(name, value.c_str(), 1);
    }
    ~CScopedVariable() { unsetenv(m_name); }
    CScopedVariable(const CScopedVariable&) = delete;
    CScopedVariable& operator=(const CScopedVariable&) = delete;

private:
    const char* m_name;
};

} // namespace VelaTest
