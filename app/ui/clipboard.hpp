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
    // The primary selection (X11): what was selected last, pasted with the middle button.
    // Nothing where the system has none.
    virtual std::optional<std::string> get_primary() { return std::nullopt; }
    virtual void set_primary(const std::string& /*text*/) {}
};

}  // namespace kelvra
