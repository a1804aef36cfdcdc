#pragma once
#include <memory>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "filter/string.h"

// pushes blocks through a filter made over a String sink and returns the
// output after the filter was destroyed (so held bytes come out too)
template <typename Make> std::string through(Make &&make, const std::vector<std::string> &blocks)
{
    std::string output;
    Zorvane::Filter::String sink(&output);
    {
        std::unique_ptr<Zorvane::Filter::Filter> filter = make(&sink);
        for (const auto &block : blocks) filter->process(block);
    }
    return output;
}

// a sink that records every block it gets, with its flag
class Recorder : public Zorvane::Filter::Result
{
public:
    struct Block
    {
        std::string data;
        bool persistent;
    };
    std::vector<Block> blocks;
    size_t flushes = 0;

    using Result::append;
    size_t append(const char *data, size_t size, bool persistent) override
    {
        blocks.push_back({std::string(data, size), persistent});
        return size;
    }
    size_t flush() override
    {
        ++flushes;
        return 0;
    }
    std::string joined() const
    {
        std::string all;
        for (const auto &block : blocks) all += block.data;
        return all;
    }
};
