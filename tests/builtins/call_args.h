// Built-in calls made by hand: argument values in a BuiltinArgs, and the
// printf arguments as a source that hands them out in order.
#pragma once

#include <initializer_list>
#include <vector>

#include "values/values.h"

// printf's arguments after the format, from a list of values.
class ValueSource final : public ArgumentSource {
  public:
    explicit ValueSource(std::vector<Node*> values) : values_(std::move(values)) {}
    Node* next() override { return at_ < values_.size() ? values_[at_++] : nullptr; }
    bool exhausted() const override { return at_ == values_.size(); }

  private:
    std::vector<Node*> values_;
    size_t at_ = 0;
};

// The arguments of one call; converts to the BuiltinArgs a built-in takes.
// For sprintf the first value is the format and the rest come from a source.
class CallArgs {
  public:
    CallArgs(std::initializer_list<Node*> values) : CallArgs(std::vector<Node*>(values)) {}
    explicit CallArgs(std::vector<Node*> values)
        : values_(std::move(values)), regexps_(values_.size() + 1, nullptr),
          rest_(values_.size() > 1 ? std::vector<Node*>(values_.begin() + 1, values_.end())
                                   : std::vector<Node*>()) {}
    operator const BuiltinArgs&() {
        args_ = {values_.data(), regexps_.data(), static_cast<int>(values_.size()),
                 nullptr,        nullptr,         &rest_};
        return args_;
    }

  private:
    std::vector<Node*> values_;
    std::vector<Node*> regexps_;
    ValueSource rest_;
    BuiltinArgs args_{};
};
