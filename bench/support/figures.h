#pragma once

#include <map>
#include <string>

// What a benchmark works out itself (latencies, counts at the far end of a line), by name, for
// the summary it prints after the runs; a figure never set reads 0.
class Figures
{
public:
    double &operator[](const std::string &name) { return values[name]; }
    bool contains(const std::string &name) const { return values.contains(name); }
    double value(const std::string &name) const
    {
        const auto found = values.find(name);
        return found == values.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> values;
};
