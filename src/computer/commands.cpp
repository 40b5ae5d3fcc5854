#include "computer/commands.hpp"

#include "computer/batch.hpp"
#include "computer/input.hpp"
#include "computer/inspect.hpp"
#include "computer/screen_capture.hpp"

namespace quor::computer {

std::vector<core::CommandRow> computer_commands(const std::filesystem::path& data_dir) {
  using namespace core;
  using Text = std::string;
  using MaybeText = std::optional<std::string>;
  using MaybeNumber = std::optional<double>;
  const auto A = Mode::Async;
  return {
      command("screenshot", A, params(opt_text("region")), [data_dir](MaybeText) { return screenshot(data_dir); }),
      command("screen_capture", A, params(opt_u32("scale_width")),
              [](std::optional<std::uint32_t> width) { return screen_capture(width); }),
      command("screen_size", A, [] { return screen_size(); }),

      command("mouse_move", A, params(number("x"), number("y")), [](double x, double y) { return mouse_move(x, y); }),
      command("mouse_click", A, params(number("x"), number("y"), opt_text("button")),
              [](double x, double y, MaybeText button) { return mouse_click(x, y, button); }),
      command("mouse_drag", A, params(number("x1"), number("y1"), number("x2"), number("y2")),
              [](double x1, double y1, double x2, double y2) { return mouse_drag(x1, y1, x2, y2); }),
      command("mouse_position", A, [] { return mouse_position(); }),
      command("scroll", A, params(opt_number("x"), opt_number("y"), text("direction"), opt_i32("amount")),
              [](MaybeNumber x, MaybeNumber y, Text direction, std::optional<std::int32_t> amount) {
                return scroll(x, y, direction, amount);
              }),
      command("key_press", A, params(text("combo")), [](Text combo) { return key_press(combo); }),
      command("key_type", A, params(text("text")), [](Text text) { return key_type(text); }),
      command("batch_actions", A,
              params(record_list<ComputerAction>("actions", "ComputerAction", read_computer_action)),
              [](std::vector<ComputerAction> actions) { return batch_actions(actions); }),

      command("frontmost_app", A, [] { return frontmost_app(); }),
      command("list_all_windows", A, [] { return list_all_windows(); }),
      command("find_element", A, params(text("app"), text("description")),
              [](Text app, Text description) { return find_element(app, description); }),
      command("window_manage", A, params(text("action")), [](Text action) { return window_manage(action); }),
  };
}

}  // namespace quor::computer
