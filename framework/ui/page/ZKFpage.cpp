/*
 * Builds and keeps a page's table of widget rows from three sources: AddWidgetRow calls made by a
 * page's Build, a compiled-in StaticEntry description expanded by Expand or AppendStatic, and
 * another registered page pulled in by IncludePage. Each page enters PageRegistry by name when it
 * is constructed and leaves when it is destroyed. Layout overrides are read from and written to a
 * .pld file in the skin folder, changed through SetOverride and RemoveOverride, and laid onto a
 * row vector by ApplyLayout, which matches each override by id or else by name. One process-wide
 * observer is told after each override change.
 */
#include "framework/ui/page/ZKFpage.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "framework/ui/page/PageRegistry.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ToolkitLog.h"
#include "framework/ui/window/ZKFwnd.h"
#include "platform/os/FileOps.h"

namespace zkf {

namespace {

// A function-local static is built on first use, so it does not depend on the order in which
// static objects such as pages are constructed.
std::function<void(bool)>& OverrideObserver() {
    static std::function<void(bool)> observer;
    return observer;
}

// The observer is called only when one is set; calling an empty std::function would throw
// bad_function_call.
void NotifyObserver(bool hasOverride) {
    if (OverrideObserver()) OverrideObserver()(hasOverride);
}

// Splits a repeated entry's caption at '|' into one name per row: "A|B|C" gives A, B, C and "A||"
// gives A and two empty names. It returns nothing when there is no bar, when the caption is longer
// than kMaxStaticCaption (511) characters, or when it holds more than kMaxStaticNames (64) names.
// The caller then gives every row the whole caption.
std::vector<std::string> SplitNames(const char* caption) {
    std::vector<std::string> names;
    std::string_view text(caption ? caption : "");
    if (text.find('|') == std::string_view::npos) return names;
    if (text.size() > ZKFpage::kMaxStaticCaption) {
        ToolkitLog("Static caption of %zu characters not split", text.size());
        return names;
    }
    // Each pass takes the text up to the next bar. The last piece is taken with bar == npos, where
    // substr keeps the rest, and then the loop ends.
    while (true) {
        size_t bar = text.find('|');
        names.emplace_back(text.substr(0, bar));
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
    }
    if (int(names.size()) > ZKFpage::kMaxStaticNames) {
        ToolkitLog("Static caption with %zu names not split", names.size());
        names.clear();
    }
    return names;
}

}  // namespace

// The name is cut to kNameChars (63) characters before registering, so Find can match only the cut
// name.
ZKFpage::ZKFpage(const char* name, const StaticEntry* description)
    : static_(description), name_(std::string(name ? name : "").substr(0, kNameChars)) {
    PageRegistry::Instance().Register(this);
}

// Leaving the registry stops Find and At from returning a destroyed page.
ZKFpage::~ZKFpage() {
    PageRegistry::Instance().Unregister(this);
}

// Expands only once: any existing row or a missing description makes this a no-op. The reserve
// covers every row, nested ones included, plus one, so ExpandInto's push_backs do not reallocate.
void ZKFpage::Expand() {
    if (!rows_.empty() || !static_) return;
    rows_.reserve(size_t(CountStaticRows(static_)) + 1);
    ExpandInto(static_, 0, 0);
}

// The default preparation passes a null background and an all-zero area to the window; pages
// override this to set up their own.
void ZKFpage::Prepare(ZKFwnd& window) {
    window.SetBackground(nullptr);
    window.RestoreBackground(0, 0, 0, 0);
}

int ZKFpage::AddWidgetRow(int count, double dx, double dy, double x, double y, double w, double h, const char* image,
                          uint32_t style, uint32_t id, const char* name, std::initializer_list<const char*> captions) {
    // The list is cut at its first null pointer, so {"A", nullptr, "B"} gives one caption.
    std::vector<const char*> list;
    for (const char* c : captions) {
        if (!c) break;
        list.push_back(c);
    }
    // The caption limit applies only to repeated rows (count above 1).
    if (count > 1 && int(list.size()) > kMaxCaptions) {
        ToolkitLog("Rows \"%.63s\" refused: %zu captions", name ? name : "", list.size());
        return int(rows_.size());
    }
    // count - 1 is the last suffix generated: 100 rows end at "name+99" and pass, while 101 are
    // refused. A count of 0 or less adds nothing and returns the current size.
    if (count - 1 > kMaxGeneratedIndex) {
        ToolkitLog("Rows \"%.63s\" refused: %d rows", name ? name : "", count);
        return int(rows_.size());
    }
    const std::string baseName = name ? name : "";
    for (int i = 0; i < count; ++i) {
        // Capacity grows by kGrowStep (25) rows at a time rather than by push_back's own growth.
        if (rows_.size() == rows_.capacity()) rows_.reserve(rows_.capacity() + kGrowStep);
        WidgetEntry row;
        row.x = i * dx + x;
        row.y = i * dy + y;
        row.w = w;
        row.h = h;
        row.style = style;
        row.id = uint16_t(id + uint32_t(i));
        row.image = image ? image : "";
        // Row i takes caption i, else the first caption, else an empty one. With captions {A, B}
        // and count 3 the rows get A, B, A.
        const char* caption = size_t(i) < list.size() ? list[size_t(i)] : (list.empty() ? "" : list[0]);
        row.caption = caption;
        // Row 0 keeps the plain name and row i gets "name+i", e.g. "Level", "Level+1", "Level+2".
        row.name = i == 0 ? baseName : baseName + "+" + std::to_string(i);
        row.owner = ownerWhileBuilding_ ? ownerWhileBuilding_ : this;
        // The extents track the far edge of rows added here, in the units of the row positions.
        // ClearWidgets resets them; static expansion leaves them unchanged.
        extentX_ = std::max(extentX_, row.x + row.w);
        extentY_ = std::max(extentY_, row.y + row.h);
        rows_.push_back(std::move(row));
    }
    return int(rows_.size());
}

void ZKFpage::ClearWidgets() {
    rows_.clear();
    // Releasing the storage makes the next AddWidgetRow grow again from empty.
    rows_.shrink_to_fit();
    extentX_ = extentY_ = 0;
}

// The other page's current table is moved aside so that its Build starts empty and its own rows
// survive. Build runs, the new rows are moved into this table, and the saved rows are put back.
// The preset id is stored on this page, and the other page is activated in this page's window when
// there is one.
ZKFpage* ZKFpage::IncludePage(const char* name, uint32_t presetId) {
    ZKFpage* other = PageRegistry::Instance().Find(name ? name : "");
    if (!other) return nullptr;
    // The other page's Build adds to its own table; its rows join this one.
    std::vector<WidgetEntry> saved = std::move(other->rows_);
    other->rows_.clear();
    other->ownerWhileBuilding_ = other;
    other->Build();
    other->ownerWhileBuilding_ = nullptr;
    for (WidgetEntry& row : other->rows_) rows_.push_back(std::move(row));
    other->rows_ = std::move(saved);
    presetId_ = presetId;
    if (window_) window_->AddActivePage(other);
    return other;
}

// Appends after any existing rows, unlike Expand, which acts only on an empty table.
void ZKFpage::AppendStatic(const StaticEntry* description) {
    if (!description) return;
    rows_.reserve(rows_.size() + size_t(CountStaticRows(description)) + 1);
    ExpandInto(description, 0, 0);
}

// Counts up to the end marker, recursing into nested entries. A nested entry adds its nested rows
// and any other entry adds its count, so an entry of count 3 plus a nested description of counts 2
// and 1 gives 6.
int CountStaticRows(const StaticEntry* description) {
    int n = 0;
    for (const StaticEntry* e = description; e && !e->IsEnd(); ++e)
        n += e->style == kNestedStyle ? CountStaticRows(e->nested) : e->count;
    return n;
}

void ZKFpage::ExpandInto(const StaticEntry* description, double dx, double dy) {
    for (const StaticEntry* e = description; e && !e->IsEnd(); ++e) {
        if (e->style == kNestedStyle) {
            // The nested entry's id is read as signed 16-bit: an id of 0xFFFF becomes -1, stored
            // as 0xFFFFFFFF in presetId_.
            presetId_ = uint32_t(int32_t(int16_t(e->id)));
            // The nested entry's own x and y become the offset for every row it expands to.
            ExpandInto(e->nested, e->x, e->y);
            continue;
        }
        // Only repeated entries split their caption; a single entry keeps its caption whole even
        // when it contains bars.
        std::vector<std::string> names = e->count > 1 ? SplitNames(e->caption) : std::vector<std::string>{};
        for (int i = 0; i < e->count; ++i) {
            WidgetEntry row;
            row.id = uint16_t(e->id + i);
            row.count = 1;
            row.style = e->style;
            row.stepX = e->stepX;
            row.stepY = e->stepY;
            // Row i lies i steps from the entry's origin plus the offset: stepX 2, x 1 and dx 10
            // give x = 11, 13, 15 for three rows.
            row.x = i * e->stepX + e->x + dx;
            row.y = i * e->stepY + e->y + dy;
            row.w = e->w;
            row.h = e->h;
            row.image = e->image ? e->image : "";
            std::string base = e->name ? e->name : "";
            row.name = i == 0 ? base : base + "+" + std::to_string(i);
            // With a split caption, row i takes name i, or the first name when there are fewer
            // names than rows.
            row.caption = names.empty() ? std::string(e->caption ? e->caption : "")
                                        : names[size_t(i) < names.size() ? size_t(i) : 0];
            row.owner = this;
            rows_.push_back(std::move(row));
        }
    }
}

// Skin folder "Skins/Dark" and page "Main" give "Skins/Dark/Layout/Main.pld".
std::string ZKFpage::LayoutPath(const std::string& skinFolder) const {
    return skinFolder + "/Layout/" + name_ + ".pld";
}

// A missing or unopenable file leaves the current overrides as they are. Otherwise they are
// replaced by what ParsePld makes of the text.
void ZKFpage::LoadLayout(const std::string& skinFolder) {
    std::ifstream in(LayoutPath(skinFolder), std::ios::binary);
    if (!in) return;
    // A layout file is a few lines per widget; anything far larger is not one.
    constexpr std::streamsize kMaxBytes = 1 << 20;
    // At most kMaxBytes are read in one call and the buffer is trimmed to what arrived, so a
    // longer file is parsed only up to its first megabyte.
    std::string text(size_t(kMaxBytes), '\0');
    in.read(text.data(), kMaxBytes);
    text.resize(size_t(in.gcount()));
    overrides_ = ParsePld(text);
}

bool ZKFpage::SaveLayout(const std::string& skinFolder) const {
    std::string path = LayoutPath(skinFolder);
    std::string text = FormatPld(overrides_);
    // The Layout folder is created before the durable write; either step failing returns false.
    if (!plat::MakeFolders(skinFolder + "/Layout") || !plat::WriteFileDurably(path, text.data(), text.size())) {
        ToolkitLog("Layout of page \"%.63s\" could not be saved to %.120s", name_.c_str(), path.c_str());
        return false;
    }
    return true;
}

// Updates the override with this id in place, or appends a new one. The name is cut to
// LayoutOverride::kNameChars, and the observer is told true after every call.
void ZKFpage::SetOverride(int id, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t style,
                          const std::string& name) {
    auto it = std::find_if(overrides_.begin(), overrides_.end(),
                           [&](const LayoutOverride& o) { return o.id == uint32_t(id); });
    if (it == overrides_.end()) it = overrides_.insert(overrides_.end(), LayoutOverride{});
    it->id = uint32_t(id);
    it->x = x;
    it->y = y;
    it->w = w;
    it->h = h;
    it->style = style;
    it->name = name.substr(0, LayoutOverride::kNameChars);
    NotifyObserver(true);
}

// Only removing an existing override notifies the observer (with false); an unknown id changes
// nothing.
void ZKFpage::RemoveOverride(int id) {
    auto it = std::find_if(overrides_.begin(), overrides_.end(),
                           [&](const LayoutOverride& o) { return o.id == uint32_t(id); });
    if (it == overrides_.end()) return;
    overrides_.erase(it);
    NotifyObserver(false);
}

void ZKFpage::SetOverrideObserver(std::function<void(bool)> observer) {
    OverrideObserver() = std::move(observer);
}

void ZKFpage::ApplyLayout(std::vector<WidgetEntry>& rows) {
    // An empty table, or one whose first row has id 0, takes no overrides.
    if (rows.empty() || rows[0].id == 0) return;
    // Both searches stop at the first row of id 0: rows behind it take no override.
    auto searchEnd = std::find_if(rows.begin(), rows.end(), [](const WidgetEntry& r) { return r.id == 0; });
    for (LayoutOverride& o : overrides_) {
        auto row = searchEnd;
        // An override with an id matches a row whose id, read as signed 16-bit, equals it. A row
        // id of 0xFFFF therefore matches only an override id of 0xFFFFFFFF (-1).
        if (o.id != 0) {
            row = std::find_if(rows.begin(), searchEnd,
                               [&](const WidgetEntry& r) { return int32_t(int16_t(r.id)) == int32_t(o.id); });
        } else if (!o.name.empty()) {
            row = std::find_if(rows.begin(), searchEnd, [&](const WidgetEntry& r) { return r.name == o.name; });
            if (row != searchEnd) o.id = row->id;
        }
        if (row == searchEnd) continue;
        // Override values are unsigned 16-bit; the int16_t cast turns 32768 and above into
        // negative values, e.g. 65535 becomes -1.
        row->x = int16_t(o.x);
        row->y = int16_t(o.y);
        row->w = int16_t(o.w);
        row->h = int16_t(o.h);
        // Only the bits in kOverrideStyleMask come from the override; the row keeps its other
        // style bits.
        row->style = (row->style & ~kOverrideStyleMask) | (o.style & kOverrideStyleMask);
    }
}

// Returns null without a window or for id 0. The window's widget is returned only when its id
// matches and it has been created; a slot holding another widget, or one not yet built, gives
// null.
ZKFwidget* ZKFpage::ShownWidget(uint32_t id) const {
    if (!window_ || id == 0) return nullptr;
    ZKFwidget& w = window_->GetWidget(int(id));
    return w.id == id && w.created ? &w : nullptr;
}

}  // namespace zkf
