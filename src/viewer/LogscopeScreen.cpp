// See LogscopeScreen.h.
#include "viewer/LogscopeScreen.h"

#include <algorithm>
#include <cerrno>
#include <curses.h>
#include <filesystem>
#include <poll.h>
#include <unistd.h>

#include "viewer/ServerConnect.h"

namespace {

constexpr short kFocusPair = 1;
constexpr short kBarPair = 2;
constexpr int kEscape = 27;

// The directory part of the socket path is where the status sockets are looked for: "a/b.sock"
// gives "a", and a path without a slash gives ".".
std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

LogscopeScreen::LogscopeScreen(TraceViewer& viewer, TraceReceiver& receiver,
                               const viewer::ViewerTexts& texts)
    : viewer_(viewer), receiver_(receiver), texts_(texts) {
  initscr();
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  // With nodelay, getch returns ERR once no key is waiting. Run relies on that to drain every
  // pending key after each poll, and Prompt, RunMenu and ConfirmOverwrite switch it off while they
  // wait.
  nodelay(stdscr, TRUE);
  curs_set(0);
  mousemask(BUTTON1_CLICKED | BUTTON1_PRESSED, nullptr);
  set_escdelay(25);
  if (has_colors()) {
    start_color();
    use_default_colors();
    init_pair(kFocusPair, COLOR_RED, -1);
    init_pair(kBarPair, COLOR_BLACK, COLOR_CYAN);
  }
}

LogscopeScreen::~LogscopeScreen() { endwin(); }

// These are the rows left for lines after the menu bar (row 0) and the status line (last row);
// there is at least one, even on a tiny terminal.
int LogscopeScreen::ListHeight() const { return std::max(1, LINES - 2); }

int LogscopeScreen::Run() {
  // The window asks a running server for its log at start, as it always did.
  (void)viewer::ConnectToServer(DirectoryOf(receiver_.Path()), receiver_.Path());
  Draw();
  while (running_) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {receiver_.Descriptor(), POLLIN, 0}};
    // Waits with no timeout for a key or a datagram. A failure with EINTR falls through to the key
    // drain and a redraw instead of ending the program.
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) return 1;
    if (fds[1].revents & POLLIN) DrainReceiver();
    // Keys are handled only after new lines are stored, and reading stops as soon as Exit clears
    // running_.
    for (int key = getch(); key != ERR && running_; key = getch()) HandleKey(key);
    if (running_) Draw();
  }
  return 0;
}

void LogscopeScreen::DrainReceiver() {
  // Bounded batch so a flood of lines never starves the keyboard.
  for (int i = 0; i < 10000; ++i) {
    auto text = receiver_.Next();
    if (!text) break;
    viewer_.Receive(*text);
  }
  // Lines beyond the 10000 keep the socket readable, so the next poll wakes at once. While
  // following the tail, the focus jumps to the newest line and DrawRows scrolls it into view.
  if (followTail_ && viewer_.Lines().Count() > 0) focus_ = viewer_.Lines().Count() - 1;
}

void LogscopeScreen::HandleKey(int key) {
  // Any key clears the status message, so a report such as a save result stays only until the next
  // keypress.
  status_.clear();
  switch (key) {
    case KEY_F(10): RunMenu(0); return;
    case KEY_UP: MoveFocus(-1); return;
    case KEY_DOWN: MoveFocus(1); return;
    // Page keys move by one screen of rows. Home moves back by the whole focus index and End
    // forward by the line count, and MoveFocus clamps both to the first or last line.
    case KEY_PPAGE: MoveFocus(-ListHeight()); return;
    case KEY_NPAGE: MoveFocus(ListHeight()); return;
    case KEY_HOME: MoveFocus(-static_cast<long>(focus_)); return;
    case KEY_END: MoveFocus(static_cast<long>(viewer_.Lines().Count())); return;
    case ' ':
      if (!selected_.erase(focus_)) selected_.insert(focus_);
      return;
    case KEY_MOUSE: HandleMouse(); return;
    case KEY_RESIZE: return;
    default: break;
  }
  // Other keys run the command of the first menu item with that shortcut, so only the active
  // language's items are reachable; the English texts have no Redirect or filter items.
  for (const auto& menu : texts_.menus)
    for (const auto& item : menu.items)
      if (item.key == key) {
        Execute(item.command);
        return;
      }
}

void LogscopeScreen::HandleMouse() {
  MEVENT event;
  if (getmouse(&event) != OK) return;
  // A click on the bar opens the rightmost menu whose title starts at or left of the click. With
  // English titles at columns 10, 16 and 21, x = 18 opens Log, and clicks before column 10 open
  // nothing.
  if (event.y == 0) {
    for (std::size_t m = texts_.menus.size(); m-- > 0;)
      if (event.x >= MenuTitleColumn(m)) {
        RunMenu(m);
        return;
      }
    return;
  }
  if (event.y >= 1 && event.y <= ListHeight()) {
    // A row click focuses the line shown there, clamped to the last line; tail following resumes
    // only when that is the newest line.
    focus_ = std::min(top_ + static_cast<std::size_t>(event.y - 1),
                      viewer_.Lines().Count() ? viewer_.Lines().Count() - 1 : 0);
    followTail_ = focus_ + 1 >= viewer_.Lines().Count();
  }
}

void LogscopeScreen::MoveFocus(long delta) {
  std::size_t count = viewer_.Lines().Count();
  // With no lines there is nothing to focus. Otherwise the target is clamped: with 5 lines, focus
  // 3 and delta +20, the focus becomes 4, which also turns tail following back on.
  if (count == 0) return;
  long target = static_cast<long>(focus_) + delta;
  focus_ = static_cast<std::size_t>(std::clamp(target, 0L, static_cast<long>(count) - 1));
  followTail_ = focus_ + 1 == count;
}

void LogscopeScreen::Execute(viewer::Command command) {
  using viewer::Command;
  switch (command) {
    case Command::kExit: running_ = false; return;
    case Command::kSave: {
      // Unlike Redirect, Save asks no overwrite question; Esc or an empty name cancels it.
      auto path = Prompt(texts_.savePrompt, "log.txt");
      if (!path || path->empty()) return;
      // An unwritable file is skipped, as before; the status line says so.
      status_ = viewer_.SaveTo(*path) ? texts_.saved + *path : texts_.saveFailed + *path;
      return;
    }
    case Command::kRedirect: {
      auto path = Prompt(texts_.redirectPrompt, "log.txt");
      // Esc, an empty name or a declined overwrite leaves any current redirect untouched.
      if (!path || path->empty() || !ConfirmOverwrite(*path)) return;
      // On failure, RedirectTo has already ended the earlier redirect, so lines are stored and
      // shown again.
      if (!viewer_.RedirectTo(*path)) status_ = texts_.redirectFailed + *path;
      if (followTail_) focus_ = viewer_.Lines().Count() - 1;
      return;
    }
    case Command::kClear:
      // The start line is removed too. Selections and scroll position are reset with the store,
      // since their indexes would otherwise point at later lines.
      viewer_.Clear();
      selected_.clear();
      top_ = focus_ = 0;
      followTail_ = true;
      return;
    case Command::kConnect: {
      std::string asked = viewer::ConnectToServer(DirectoryOf(receiver_.Path()), receiver_.Path());
      status_ = asked.empty() ? texts_.noServer : texts_.askedServer + asked;
      return;
    }
    case Command::kAbout: status_ = texts_.about; return;
    default:
      // Every other command is a filter choice. FilterPrefix gives "" for All, shown here as "*".
      // The filter only affects lines received from now on; stored lines stay.
      viewer_.SetFilter(viewer::FilterPrefix(command));
      status_ = texts_.filterSet + (viewer_.Filter().empty() ? "*" : viewer_.Filter());
      return;
  }
}

bool LogscopeScreen::ConfirmOverwrite(const std::string& path) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked (ec set), is written without asking.
  if (!std::filesystem::exists(path, ec)) return true;
  status_ = path + texts_.overwriteQuestion;
  Draw();
  nodelay(stdscr, FALSE);
  int answer = getch();
  nodelay(stdscr, TRUE);
  status_.clear();
  // Both the language's yes key and 'y' accept, so German takes 'j' or 'y'; any other key
  // declines.
  return answer == texts_.yesKey || answer == 'y';
}

// Edits a one-line answer on the status row in blocking mode. Enter returns the text, even when it
// is empty; Esc returns nothing.
std::optional<std::string> LogscopeScreen::Prompt(const std::string& question, const std::string& initial) {
  std::string value = initial;
  nodelay(stdscr, FALSE);
  curs_set(1);
  std::optional<std::string> result;
  for (;;) {
    move(LINES - 1, 0);
    clrtoeol();
    attron(A_BOLD);
    addnstr((question + value).c_str(), COLS - 1);
    attroff(A_BOLD);
    refresh();
    int key = getch();
    if (key == '\n' || key == KEY_ENTER || key == '\r') {
      result = value;
      break;
    }
    if (key == kEscape) break;
    if (key == 21) {  // Ctrl-U empties the field, as in a shell
      value.clear();
    } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
      if (!value.empty()) value.pop_back();
    } else if (key >= 32 && key < 256) {
      value.push_back(static_cast<char>(key));
    }
  }
  curs_set(0);
  nodelay(stdscr, TRUE);
  return result;
}

int LogscopeScreen::MenuTitleColumn(std::size_t menuIndex) const {
  int column = 10;  // after the "Logscope" heading
  // Each title takes its length plus two spaces; with the English titles, File starts at 10, Log
  // at 16 and ? at 21.
  for (std::size_t m = 0; m < menuIndex; ++m) column += static_cast<int>(texts_.menus[m].title.size()) + 2;
  return column;
}

void LogscopeScreen::RunMenu(std::size_t menuIndex, std::optional<std::size_t> pickedItem) {
  std::size_t item = pickedItem.value_or(0);
  nodelay(stdscr, FALSE);
  for (;;) {
    Draw();
    const auto& menu = texts_.menus[menuIndex];
    std::size_t width = 0;
    for (const auto& entry : menu.items) width = std::max(width, entry.label.size());
    int column = MenuTitleColumn(menuIndex);
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
      attron(i == item ? A_REVERSE : A_NORMAL);
      mvprintw(1 + static_cast<int>(i), column, " %-*s %c ", static_cast<int>(width),
               menu.items[i].label.c_str(), menu.items[i].key);
      attroff(A_REVERSE);
    }
    refresh();
    int key = getch();
    if (key == kEscape || key == KEY_F(10)) break;
    // Up and Down wrap within the menu; Left and Right wrap across menus and reset the highlight
    // to the first item.
    if (key == KEY_UP) item = item == 0 ? menu.items.size() - 1 : item - 1;
    if (key == KEY_DOWN) item = (item + 1) % menu.items.size();
    if (key == KEY_LEFT) menuIndex = menuIndex == 0 ? texts_.menus.size() - 1 : menuIndex - 1, item = 0;
    if (key == KEY_RIGHT) menuIndex = (menuIndex + 1) % texts_.menus.size(), item = 0;
    if (key == '\n' || key == KEY_ENTER || key == '\r') {
      nodelay(stdscr, TRUE);
      Execute(menu.items[item].command);
      return;
    }
    if (key == KEY_MOUSE) {
      MEVENT event;
      if (getmouse(&event) == OK && event.y >= 1 && event.y <= static_cast<int>(menu.items.size()) &&
          event.x >= column) {
        nodelay(stdscr, TRUE);
        Execute(menu.items[static_cast<std::size_t>(event.y - 1)].command);
        return;
      }
      break;
    }
  }
  nodelay(stdscr, TRUE);
}

void LogscopeScreen::Draw() {
  erase();
  DrawMenuBar();
  DrawRows();
  DrawStatus();
  refresh();
}

void LogscopeScreen::DrawMenuBar() {
  attron(COLOR_PAIR(kBarPair));
  mvhline(0, 0, ' ', COLS);
  attron(A_BOLD);
  mvaddstr(0, 0, "Logscope");
  attroff(A_BOLD);
  for (std::size_t m = 0; m < texts_.menus.size(); ++m)
    mvaddstr(0, MenuTitleColumn(m), texts_.menus[m].title.c_str());
  attroff(COLOR_PAIR(kBarPair));
}

void LogscopeScreen::DrawRows() {
  const LineStore& lines = viewer_.Lines();
  std::size_t height = static_cast<std::size_t>(ListHeight());
  // Keeps focus_ within the stored lines and scrolls top_ so the focus stays visible: with height
  // 20, top 0 and focus 25, top becomes 6.
  if (focus_ >= lines.Count()) focus_ = lines.Count() ? lines.Count() - 1 : 0;
  if (focus_ < top_) top_ = focus_;
  if (focus_ >= top_ + height) top_ = focus_ - height + 1;
  for (std::size_t row = 0; row < height; ++row) {
    std::size_t index = top_ + row;
    if (index >= lines.Count()) break;
    std::string_view text = lines.Line(index);
    int y = static_cast<int>(row) + 1;
    bool focused = index == focus_;
    attr_t look = selected_.count(index) ? A_REVERSE : A_NORMAL;
    attron(look);
    // Text starts at column 2 and is cut to COLS-3 bytes, which leaves columns 0 and COLS-1 free
    // for the focus brackets.
    mvaddnstr(y, 2, text.data(), std::min<int>(static_cast<int>(text.size()), std::max(0, COLS - 3)));
    attroff(look);
    if (focused) {
      // The focused row is framed in red.
      attron(COLOR_PAIR(kFocusPair) | A_BOLD);
      mvaddch(y, 0, '[');
      mvaddch(y, COLS - 1, ']');
      attroff(COLOR_PAIR(kFocusPair) | A_BOLD);
    }
  }
}

void LogscopeScreen::DrawStatus() {
  attron(COLOR_PAIR(kBarPair));
  mvhline(LINES - 1, 0, ' ', COLS);
  std::string text = status_.empty() ? texts_.keyHelp : status_;
  if (viewer_.IsRedirected() && status_.empty()) text = "> " + viewer_.RedirectPath() + "  " + text;
  mvaddnstr(LINES - 1, 0, text.c_str(), COLS - 1);
  attroff(COLOR_PAIR(kBarPair));
}
