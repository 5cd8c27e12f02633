// The system clipboard as the App uses it; the window layer supplies the real one, tests a fake.
#pragma once

#include <optional>
#include <string>

namespace kelvra {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::optional<std::string> get_text() = 0;
    virtual void set_text(const std::string& text) = 0;
};

}  // namespace kelvra
