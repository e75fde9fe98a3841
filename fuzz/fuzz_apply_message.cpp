// Feeds arbitrary texts to apply_ws_message on a state that starts from a valid snapshot, through
// one decoder kept across inputs as a feed task keeps one, then checks what must hold whatever
// the text: every key equals its row's symbol, a refused text changes nothing, the quick look
// refuses no valid text, the view fields stay, and every tab's list agrees with its count.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "data/message.hpp"
#include "quick_refusal.hpp"
#include "data/tabs.hpp"

namespace {

using tickdeck::App;
using tickdeck::SharedApp;

const App& base_state() {
    static const App base = [] {
        SharedApp shared(3);
        shared.app.search_query = "a";
        shared.app.connected = true;
        tickdeck::apply_ws_message(
            shared,
            R"({"type":"snapshot","symbols":[)"
            R"({"sym":"AAPL","name":"Apple","last":190.5,"chg":1.2,"vol":1000,"rvol":1.1,"float":15000,"gap":0.5,"hod":191,"hodc":3,"dvol":190500,"mcap":3e12,"sector":"Tech","tc":40,"vpm":12},)"
            R"({"sym":"BAC","last":33,"chg":-0.4,"vol":500,"hod":34,"hodc":0,"dvol":16500,"tc":20,"vpm":5},)"
            R"({"sym":"CAT","name":null,"last":0,"vol":7,"hod":300,"hodc":1,"dvol":0,"tc":1,"vpm":0}]})");
        tickdeck::apply_ws_message(
            shared,
            R"({"type":"afterhours","symbols":[{"sym":"TSLA","last":250,"prev":240,"chg":4.1,"vol":10,"dvol":2500}]})");
        if (shared.app.rows.size() != 3 || shared.app.ah_rows.size() != 1) std::abort();
        return shared.app;
    }();
    return base;
}

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static SharedApp shared(3);
    const App& base = base_state();
    shared.app = base;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static tickdeck::MessageDecoder decoder;
    const bool valid = tickdeck::parse_ws_message(text).has_value();
    check(!valid || !tickdeck::surely_refused(text));
    tickdeck::apply_ws_message(shared, decoder, text);
    const App& app = shared.app;

    for (const tickdeck::SymbolRow& row : app.rows) check(app.rows.find(row.sym) == &row);
    if (!valid) check(app.rows == base.rows && app.ah_rows == base.ah_rows);
    check(app.search_query == base.search_query && app.tab == base.tab &&
          app.connected == base.connected && app.scroll_offset == base.scroll_offset &&
          app.search_mode == base.search_mode);

    static std::vector<const tickdeck::SymbolRow*> listed;
    static tickdeck::RowsScratch scratch;
    for (std::size_t tab = 0; tab <= tickdeck::after_hours_tab; ++tab) {
        shared.app.tab = tab;
        app.get_rows(listed, scratch);
        const std::size_t length = tab == tickdeck::after_hours_tab
                                       ? tickdeck::after_hours_rows(app).size()
                                       : listed.size();
        check(app.total_rows() == length);
    }
    return 0;
}
