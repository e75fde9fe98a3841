/*
 * Checks handle_key as a change from one application state to another, with no terminal involved.
 * Each table row gives a starting state, a page size, a list of keys and the expected state;
 * run_cases builds a new App for each row, feeds the keys to it in order and compares the result.
 * Most scrolling numbers follow from one bottom limit: the rows listed less the page size, or 0
 * when the page holds them all. The last test sets up its App by hand to show that a search lowers
 * that limit.
 */
#include "shell/keys.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tickdeck {
namespace {

using tui::char_key;
using tui::key;
using tui::KeyCode;
using tui::KeyEvent;

// Used as an offset and as a page size, where a plain addition would wrap round to a small number.
constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

// A state whose tab 0 lists `rows` priced rows.
App make_app(std::size_t rows) {
    App app(1'000);
    for (std::size_t i = 0; i < rows; ++i) {
        SymbolRow r;
        // Counting from 1000 keeps the symbols distinct and of equal length: 100 rows are S1000 to
        // S1099. SearchNarrowsTheBottomLimit relies on these names for its number of matches.
        r.sym = "S" + std::to_string(1000 + i);
        r.last = 10.0;
        r.vol = static_cast<std::int64_t>(i);
        app.rows.put(r);
    }
    return app;
}

// The state before the keys: 100 rows, tab 0, offset 0, no search text, normal mode.
struct Start {
    std::size_t rows = 100;
    std::uint64_t offset = 0;
    std::size_t tab = 0;
    std::string query;
    bool search_mode = false;

    // The setters return the object itself so that a table row can chain them, as in
    // Start{}.with_rows(50).at(90). The reference may point to a temporary, which is fine because
    // the row copies it within the same expression.
    Start& with_rows(std::size_t n) {
        rows = n;
        return *this;
    }
    Start& at(std::uint64_t o) {
        offset = o;
        return *this;
    }
    Start& on_tab(std::size_t t) {
        tab = t;
        return *this;
    }
    // Search text with search mode off, as it stands after Enter; searching() sets the text with
    // the mode still on.
    Start& kept(std::string q) {
        query = std::move(q);
        return *this;
    }
    Start& searching(std::string q = "") {
        query = std::move(q);
        search_mode = true;
        return *this;
    }
};

// The tables fill this by position, so changing the order of the fields changes what the rows
// mean: {0, 29, "", false, false} is tab 0 at offset 29, no text, normal mode, not quitting.
struct Expect {
    std::size_t tab;
    std::uint64_t offset;
    std::string query;
    bool search_mode;
    bool quit;  // what the last key returned; every earlier key must return false
};

struct KeyCase {
    const char* name;
    Start start;
    std::uint64_t page_size;
    std::vector<KeyEvent> keys;
    Expect expect;
};

const KeyEvent up = key(KeyCode::Up), down = key(KeyCode::Down);
const KeyEvent pgup = key(KeyCode::PageUp), pgdn = key(KeyCode::PageDown);
const KeyEvent esc = key(KeyCode::Esc), enter = key(KeyCode::Enter),
               backspace = key(KeyCode::Backspace);
// The same code point as a plain c; only the modifier tells them apart.
const KeyEvent ctrl_c = char_key(U'c', tui::Control);

void run_cases(const std::vector<KeyCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App app = make_app(c.start.rows);
        app.scroll_offset = c.start.offset;
        app.tab = c.start.tab;
        app.search_query = c.start.query;
        app.search_mode = c.start.search_mode;
        bool quit = false;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            // The check runs before each key, so it concerns the key before it, hence i - 1; at i
            // = 0 quit is still false and the message is not built. A failure here leaves
            // run_cases, and the remaining rows of the table are not run.
            ASSERT_FALSE(quit) << "key " << i - 1 << " asked to quit early";
            quit = handle_key(c.keys[i], app, c.page_size);
        }
        EXPECT_EQ(app.tab, c.expect.tab);
        EXPECT_EQ(app.scroll_offset, c.expect.offset);
        EXPECT_EQ(app.search_query, c.expect.query);
        EXPECT_EQ(app.search_mode, c.expect.search_mode);
        EXPECT_EQ(quit, c.expect.quit);
    }
}

// With 100 rows and a page of 29 the bottom limit is 71, so three page downs give 29, 58 and then
// 71 instead of 87. Moving up stops at 0. When the offset is already beyond the limit, as 90 is
// with 50 rows, moving down brings it back to 50 - 29 = 21, while moving up just subtracts and
// gives 89.
TEST(HandleKeyTest, Scrolling) {
    // A page of 0 makes the limit the full row count, and paging then moves by nothing: 5 stays 5,
    // but 150 is still brought back to 100. From 98, three downs give 99, 100 and 100. At the
    // largest offset, adding 1 plainly would wrap to 0, whereas the expected result is the limit,
    // 100. The largest page exceeds the row count, so its limit is 0.
    run_cases({
        {"up at the top stays", Start{}, 29, {up}, {0, 0, "", false, false}},
        {"k at the top stays", Start{}, 29, {char_key(U'k')}, {0, 0, "", false, false}},
        {"k moves up", Start{}.at(10), 29, {char_key(U'k')}, {0, 9, "", false, false}},
        {"page up below a page goes to 0", Start{}.at(5), 29, {pgup}, {0, 0, "", false, false}},
        {"page up by a page", Start{}.at(40), 29, {pgup}, {0, 11, "", false, false}},
        {"page down once", Start{}, 29, {pgdn}, {0, 29, "", false, false}},
        {"page down twice", Start{}, 29, {pgdn, pgdn}, {0, 58, "", false, false}},
        {"page down stops at the bottom limit",
         Start{},
         29,
         {pgdn, pgdn, pgdn},
         {0, 71, "", false, false}},
        {"page down at the bottom limit stays",
         Start{},
         29,
         {pgdn, pgdn, pgdn, pgdn},
         {0, 71, "", false, false}},
        {"down at the bottom limit stays",
         Start{}.at(71),
         29,
         {down, char_key(U'j')},
         {0, 71, "", false, false}},
        {"down and j move one row",
         Start{}.at(3),
         29,
         {down, char_key(U'j')},
         {0, 5, "", false, false}},
        {"as many rows as the page: down stays",
         Start{}.with_rows(29),
         29,
         {down, pgdn},
         {0, 0, "", false, false}},
        {"fewer rows than the page: down stays",
         Start{}.with_rows(3),
         29,
         {char_key(U'j'), pgdn},
         {0, 0, "", false, false}},
        {"no rows: down stays", Start{}.with_rows(0), 29, {down}, {0, 0, "", false, false}},
        {"limit below the offset: down comes back",
         Start{}.with_rows(50).at(90),
         29,
         {down},
         {0, 21, "", false, false}},
        {"limit below the offset: page down comes back",
         Start{}.with_rows(50).at(90),
         29,
         {pgdn},
         {0, 21, "", false, false}},
        {"limit below the offset: up lowers by one",
         Start{}.with_rows(50).at(90),
         29,
         {up},
         {0, 89, "", false, false}},
        {"page 0: page up leaves the offset", Start{}.at(5), 0, {pgup}, {0, 5, "", false, false}},
        {"page 0: page down leaves the offset", Start{}.at(5), 0, {pgdn}, {0, 5, "", false, false}},
        {"page 0: page down beyond the list comes back",
         Start{}.at(150),
         0,
         {pgdn},
         {0, 100, "", false, false}},
        {"page 0: down reaches the row count",
         Start{}.at(98),
         0,
         {down, down, down},
         {0, 100, "", false, false}},
        {"largest offset: down saturates to the limit",
         Start{}.at(max),
         0,
         {down},
         {0, 100, "", false, false}},
        {"largest page: page down to 0", Start{}.at(7), max, {pgdn}, {0, 0, "", false, false}},
        {"largest page and offset: page up to 0",
         Start{}.at(max),
         max,
         {pgup},
         {0, 0, "", false, false}},
        {"largest offset: up by one", Start{}.at(max), 29, {up}, {0, max - 1, "", false, false}},
    });
}

TEST(HandleKeyTest, TabsAndOtherKeysInNormalMode) {
    // A digit from 1 to 9 selects the tab one below it and sets the offset to 0, even if that tab
    // is already selected. The kept search survives a tab switch, but both Esc and the slash empty
    // it. Keys without a binding must leave the offset and the text untouched, which is why those
    // rows start from values other than the defaults.
    run_cases({
        {"1 selects tab 0",
         Start{}.at(9).on_tab(3),
         29,
         {char_key(U'1')},
         {0, 0, "", false, false}},
        {"5 selects tab 4 again",
         Start{}.at(9).on_tab(4),
         29,
         {char_key(U'5')},
         {4, 0, "", false, false}},
        {"9 selects after hours", Start{}, 29, {char_key(U'9')}, {8, 0, "", false, false}},
        {"0 does nothing", Start{}.at(9).on_tab(2), 29, {char_key(U'0')}, {2, 9, "", false, false}},
        {"a tab switch keeps the kept search",
         Start{}.at(4).kept("ab"),
         29,
         {char_key(U'3')},
         {2, 0, "ab", false, false}},
        {"upper-case J does not scroll",
         Start{}.at(4),
         29,
         {char_key(U'J'), char_key(U'K')},
         {0, 4, "", false, false}},
        {"unbound keys do nothing",
         Start{}.at(4).kept("x"),
         29,
         {enter, backspace, key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Tab),
          tui::KeyEvent{KeyCode::F, 0, 5, 0}, key(KeyCode::Left), char_key(U'c'), char_key(U'x')},
         {0, 4, "x", false, false}},
        {"esc empties a kept search",
         Start{}.at(6).kept("ab"),
         29,
         {esc},
         {0, 0, "", false, false}},
        {"slash enters search mode",
         Start{}.at(6).kept("old"),
         29,
         {char_key(U'/')},
         {0, 0, "", true, false}},
    });
}

TEST(HandleKeyTest, Quitting) {
    // q quits whatever modifiers come with it, while c needs Control and tolerates Shift besides.
    // In search mode both are ordinary text. The last row passes through both modes: the slash
    // starts a search, Control-C types c, Enter keeps it, and only the second Control-C quits.
    run_cases({
        {"q quits", Start{}, 29, {char_key(U'q')}, {0, 0, "", false, true}},
        {"q with Alt quits", Start{}, 29, {char_key(U'q', tui::Alt)}, {0, 0, "", false, true}},
        {"q with Control quits",
         Start{},
         29,
         {char_key(U'q', tui::Control)},
         {0, 0, "", false, true}},
        {"Control-C quits", Start{}, 29, {ctrl_c}, {0, 0, "", false, true}},
        {"Control-C with Shift quits",
         Start{},
         29,
         {char_key(U'c', tui::Control | tui::Shift)},
         {0, 0, "", false, true}},
        {"c alone does not quit", Start{}, 29, {char_key(U'c')}, {0, 0, "", false, false}},
        {"upper-case Q does not quit", Start{}, 29, {char_key(U'Q')}, {0, 0, "", false, false}},
        {"Control-C types c in search mode",
         Start{}.searching(),
         29,
         {ctrl_c},
         {0, 0, "c", true, false}},
        {"q types q in search mode",
         Start{}.searching(),
         29,
         {char_key(U'q')},
         {0, 0, "q", true, false}},
        {"quits after leaving search mode",
         Start{},
         29,
         {char_key(U'/'), ctrl_c, enter, ctrl_c},
         {0, 0, "c", false, true}},
    });
}

TEST(HandleKeyTest, SearchMode) {
    // Makes one key event for each code point up to the closing zero. The text is UTF-32, so a
    // character that takes four bytes in the query is still a single key.
    const auto typed = [](const char32_t* s) {
        std::vector<KeyEvent> keys;
        for (; *s; ++s) keys.push_back(char_key(*s));
        return keys;
    };
    auto ab_sequence = typed(U"/ab");
    ab_sequence.push_back(backspace);
    ab_sequence.push_back(enter);
    // Copied after Enter was added, so the slash arrives in normal mode, where it starts a new
    // search; in search mode it would not be a command.
    auto ab_then_slash = ab_sequence;
    ab_then_slash.push_back(char_key(U'/'));
    // The characters take 1, 2, 3 and 4 bytes in the query. Three backspaces must remove 4 + 3 + 2
    // = 9 bytes and leave "a"; erasing by single bytes would leave a broken character.
    auto mixed = typed(U"/a\u00e9\u20ac\U0001F600");
    mixed.insert(mixed.end(), {backspace, backspace, backspace});

    // Typing, Backspace and Esc set the offset to 0, even when Backspace finds no text to erase.
    // Enter and the navigation keys keep it. A code point that has no UTF-8 form is ignored
    // entirely, so neither the text nor the offset changes: 0xD800 is the first surrogate and
    // 0x110000 is one past the last code point.
    run_cases({
        {"type, erase, keep", Start{}.at(8), 29, ab_sequence, {0, 0, "a", false, false}},
        {"slash empties the kept text", Start{}.at(8), 29, ab_then_slash, {0, 0, "", true, false}},
        {"backspace on empty text resets the offset",
         Start{}.at(7).searching(),
         29,
         {backspace},
         {0, 0, "", true, false}},
        {"e acute appends two bytes",
         Start{}.searching(),
         29,
         {char_key(U'\u00e9')},
         {0, 0, "\xC3\xA9", true, false}},
        {"one backspace removes both bytes",
         Start{}.searching("x\xC3\xA9"),
         29,
         {backspace},
         {0, 0, "x", true, false}},
        {"four-byte character in and out",
         Start{}.searching("x"),
         29,
         {char_key(U'\U0001F600'), backspace},
         {0, 0, "x", true, false}},
        {"code points of every length erased whole", Start{}, 29, mixed, {0, 0, "a", true, false}},
        {"typing resets the offset",
         Start{}.at(12).searching(),
         29,
         {char_key(U'z')},
         {0, 0, "z", true, false}},
        {"digits are typed, not tabs",
         Start{}.on_tab(2).searching(),
         29,
         {char_key(U'5')},
         {2, 0, "5", true, false}},
        {"characters with modifiers are typed",
         Start{}.searching(),
         29,
         {char_key(U'x', tui::Alt)},
         {0, 0, "x", true, false}},
        {"enter keeps the text and the offset",
         Start{}.at(3).searching("ab"),
         29,
         {enter},
         {0, 3, "ab", false, false}},
        {"esc leaves and empties",
         Start{}.at(3).searching("ab"),
         29,
         {esc},
         {0, 0, "", false, false}},
        {"navigation keys do nothing",
         Start{}.at(3).searching("ab"),
         29,
         {up, down, pgup, pgdn, key(KeyCode::Home), key(KeyCode::Tab)},
         {0, 3, "ab", true, false}},
        {"a surrogate is not typed",
         Start{}.at(3).searching("ab"),
         29,
         {char_key(0xD800)},
         {0, 3, "ab", true, false}},
        {"a value beyond Unicode is not typed",
         Start{}.at(3).searching("ab"),
         29,
         {char_key(0x110000)},
         {0, 3, "ab", true, false}},
    });
}

TEST(HandleKeyTest, SearchNarrowsTheBottomLimit) {
    // The kept text "S100" matches S1000 to S1009 only: with a page of 4 the limit is 6.
    App app = make_app(100);
    // Only the text is set here. The key below scrolls in normal mode alone, so the test relies on
    // a new App starting in that mode.
    app.search_query = "S100";
    app.scroll_offset = 50;
    // Over all 100 rows the limit would be 96 and this key would move the offset from 50 to 51.
    // Landing on 6 shows that the limit counts the matching rows.
    EXPECT_FALSE(handle_key(down, app, 4));
    EXPECT_EQ(app.scroll_offset, 6u);
}

}  // namespace
}  // namespace tickdeck
