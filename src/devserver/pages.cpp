/*
 * Renders the site's HTML pages as strings. page wraps a body and an optional script in one
 * document with the shared inline style sheet. card builds one catalog entry whose button link
 * carries the resource's record for the program to intercept. Names, descriptions and request
 * values go through htmlEscape before entering markup, while the bodies handed to page are already
 * markup. The add-resource page serves the resource browser directly, and the game list fetches
 * that page and lifts its browser into its second step, wiring both with the same script. Shared
 * packs come from interface_actions, so the works and cloud pages list the packs the interface
 * answers.
 */
#include "devserver/pages.h"

#include <cctype>

#include "devserver/interface_actions.h"

namespace devserver {

namespace {

// The class names styled here (card, picked, tabs, steps, fits, pack, none) are the ones the
// builders and scripts below put on elements. Renaming one side alone breaks the look or the
// filters.
const char* const kStyle = R"CSS(
* { box-sizing: border-box; }
body { margin: 0; font-family: "Microsoft YaHei", "Noto Sans CJK SC", sans-serif; background: #2b2730; color: #eee; }
header { background: #8133cb; padding: 10px 16px; font-size: 18px; font-weight: bold; }
main { padding: 12px 16px; }
h2 { font-size: 15px; color: #c9a8ee; margin: 14px 0 8px; }
.grid { display: flex; flex-wrap: wrap; gap: 10px; }
.card { width: 200px; background: #3a3441; border-radius: 6px; padding: 10px; border: 2px solid transparent;
  display: flex; flex-direction: column; }
.card .actions { margin-top: auto; }
.card.picked { border-color: #7ddc6e; }
.card .icon { height: 64px; border-radius: 4px; margin-bottom: 6px; display: flex; align-items: center;
  justify-content: center; font-size: 28px; font-weight: bold; color: #fff; }
.card .name { font-weight: bold; margin-bottom: 2px; }
.card .meta { color: #aaa; font-size: 12px; }
.card .desc { font-size: 12px; margin: 4px 0 8px; min-height: 30px; }
a.btn, button { display: inline-block; background: #8133cb; color: #fff; border: 0; border-radius: 4px;
  padding: 5px 12px; text-decoration: none; font-size: 13px; cursor: pointer; }
a.btn:hover, button:hover { background: #9a4fe0; }
.tabs button { background: #4a4352; margin-right: 4px; }
.tabs button.on { background: #8133cb; }
table { border-collapse: collapse; width: 100%; }
td, th { border-bottom: 1px solid #4a4352; padding: 6px; text-align: left; font-size: 13px; }
input, textarea, select { background: #1f1c23; color: #eee; border: 1px solid #555; border-radius: 3px; padding: 4px; }
input, textarea, select, button { font-family: inherit; }
a { color: #c9a8ee; }
.note { color: #aaa; font-size: 12px; }
code { color: #f3d37a; }
.steps { display: flex; align-items: center; gap: 8px; margin-bottom: 10px; }
.steps button { background: #4a4352; }
.steps button.on { background: #8133cb; }
.steps button:disabled { opacity: .5; cursor: default; }
.toolbar { display: flex; flex-wrap: wrap; align-items: center; gap: 10px; margin-bottom: 10px; }
.toolbar .tabs { margin-right: auto; }
.card .fits { color: #8fd17f; font-size: 12px; }
.pack td:first-child { font-weight: bold; }
.pack .contents { color: #bbb; font-size: 12px; }
)CSS";

// The title is escaped for both the title tag and the header, but body and script go in raw. A
// script block is added only when script is non-empty.
std::string page(const std::string& title, const std::string& body, const std::string& script = "") {
  std::string html = "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                     "</title><style>" + kStyle + "</style></head>\n<body>\n<header>" + htmlEscape(title) +
                     "</header>\n<main>\n" + body + "\n</main>\n";
  if (!script.empty()) html += "<script>\n" + script + "\n</script>\n";
  return html + "</body></html>\n";
}

// The type codes follow the catalog: 1 games (the game list uses ofType(1)), 2 mods, 6 shader
// packs and 7 maps, as resourceBrowser's three sections use them. Any other type gets an empty
// word.
const char* typeWord(int type) {
  switch (type) {
    case 1: return "游戏";
    case 2: return "MOD";
    case 6: return "光影";
    case 7: return "地图";
    default: return "";
  }
}

// Same type codes as typeWord; any other type gets a neutral grey.
const char* typeColour(int type) {
  switch (type) {
    case 1: return "#3f8f3a";
    case 2: return "#b5651d";
    case 6: return "#2f6fb5";
    case 7: return "#8a6d3b";
    default: return "#555";
  }
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  // The separator goes only between parts, so {"a","b"} with " / " gives "a / b", and an empty
  // list gives "".
  for (const auto& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

// What the search box matches: name and description, ASCII letters in lower case (the
// script lowers the query the same way; Chinese has no case).
std::string searchText(const SampleResource& r) {
  std::string text = r.name + " " + r.shortDesc;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One catalog entry; its button navigates to "bwpk://down=" + the record, which the program
// intercepts. data-mc lists the game versions the entry is made for, so the page can filter
// without asking the server again.
std::string card(const SampleResource& r, const PageContext& ctx, const char* action) {
  // The record is dumped as JSON and later escaped into the href, so its double quotes travel as
  // &quot; and the browser hands the link over with them restored.
  const std::string link = "bwpk://down=" + catalogRecord(r, ctx.siteUrl).dump();
  std::string initial = r.name.substr(0, 1);
  // A first byte of 0x80 or above is taken as the start of a three-byte UTF-8 character. A name
  // starting with a CJK character therefore keeps its whole first character instead of one broken
  // byte.
  if (static_cast<unsigned char>(initial[0]) >= 0x80) initial = r.name.substr(0, 3);
  // data-mc is space-separated, e.g. "1.7.10 1.12.2". The browser script matches ' '+v+' ' inside
  // ' '+data-mc+' ', so choosing "1.7" does not match "1.7.10".
  std::string html = "<div class=\"card\" data-resid=\"" + r.resId + "\" data-mc=\"" + htmlEscape(joined(r.fits, " ")) +
                     "\" data-text=\"" + htmlEscape(searchText(r)) + "\">\n";
  html += "  <div class=\"icon\" style=\"background:" + std::string(typeColour(r.type)) + "\">" + htmlEscape(initial) +
          "</div>\n";
  html += "  <div class=\"name\">" + htmlEscape(r.name) + "</div>\n";
  html += "  <div class=\"meta\">" + std::string(typeWord(r.type)) + " · " + htmlEscape(r.version) + " · " +
          std::to_string(r.sizeMB()) + " MB</div>\n";
  // Games get no "fits" line, since the versions they suit are their own.
  if (r.type != 1) html += "  <div class=\"fits\">适用 " + htmlEscape(joined(r.fits, " / ")) + "</div>\n";
  html += "  <div class=\"desc\">" + htmlEscape(r.shortDesc) + "</div>\n";
  html += "  <div class=\"actions\"><a class=\"btn pick\" href=\"" + htmlEscape(link) + "\">" + action + "</a>\n";
  // The detail button is a normal link to /ziyuan/ and the resId, unlike the pick button's
  // custom-scheme link.
  html += "  <a class=\"btn detail\" style=\"background:#4a4352\" href=\"/ziyuan/" + r.resId + "\">详情</a></div>\n";
  return html + "</div>\n";
}

// Marks the card whose link was clicked; delegated, so cards a page adds later count too.
const char* const kPickScript = R"JS(
document.addEventListener('click', function (e) {
  var a = e.target && e.target.closest ? e.target.closest('a.pick') : null;
  if (a && a.closest('.card')) a.closest('.card').classList.add('picked');
});
)JS";

// Tabs, game version and search of a resource browser (the element `root`). The filters
// apply to every tab at once, and each tab says how many entries it shows.
const char* const kBrowserScript = R"JS(
function bwWire(root) {
  var tabs = root.querySelectorAll('.tabs button');
  var ver = root.querySelector('select.ver'), search = root.querySelector('input.search');
  var current = 'mod';
  function apply() {
    var v = ver.value, q = search.value.trim().toLowerCase(), shown = 0;
    root.querySelectorAll('section').forEach(function (s) {
      var n = 0;
      s.querySelectorAll('.card').forEach(function (c) {
        var ok = (!v || (' ' + c.dataset.mc + ' ').indexOf(' ' + v + ' ') >= 0) &&
                 (!q || c.dataset.text.indexOf(q) >= 0);
        c.style.display = ok ? '' : 'none';
        if (ok) n++;
      });
      var count = root.querySelector('.tabs button[data-tab="' + s.id + '"] .count');
      if (count) count.textContent = '(' + n + ')';
      s.style.display = s.id === current ? '' : 'none';
      if (s.id === current) shown = n;
    });
    root.querySelector('.none').style.display = shown ? 'none' : '';
  }
  tabs.forEach(function (b) {
    b.addEventListener('click', function () {
      current = b.dataset.tab;
      tabs.forEach(function (o) { o.classList.toggle('on', o === b); });
      apply();
    });
  });
  ver.addEventListener('change', apply);
  search.addEventListener('input', apply);
  root.bwSetVersion = function (v) { ver.value = v; apply(); };
  apply();
}
)JS";

// Mods, shader packs and maps under three tabs, with the version filter set to `mc` (empty:
// every version) and a search box.
std::string resourceBrowser(const PageContext& ctx, const std::string& mc, const char* action) {
  std::string html = "<div class=\"browser\">\n<div class=\"toolbar\">\n<div class=\"tabs\">";
  // Each tab and section is keyed by its id and shows one type. Mods start selected and visible;
  // the other sections stay hidden until the script switches tabs.
  const std::pair<const char*, int> sections[] = {{"mod", 2}, {"gy", 6}, {"map", 7}};
  for (const auto& [id, type] : sections)
    html += std::string("<button") + (type == 2 ? " class=\"on\"" : "") + " data-tab=\"" + id + "\">" + typeWord(type) +
            " <span class=\"count\"></span></button>";
  html += "</div>\n<label class=\"note\">游戏版本 <select class=\"ver\"><option value=\"\">全部版本</option>";
  // When mc matches none of the catalog's versions, no option is selected and the first,
  // all-versions choice applies.
  for (const auto& v : ctx.catalog.gameVersions())
    html +=
        "<option value=\"" + htmlEscape(v) + "\"" + (v == mc ? " selected" : "") + ">" + htmlEscape(v) + "</option>";
  html += "</select></label>\n<input class=\"search\" type=\"search\" placeholder=\"搜索名称或介绍\">\n</div>\n";
  for (const auto& [id, type] : sections) {
    html += std::string("<section id=\"") + id + "\"" + (type == 2 ? "" : " style=\"display:none\"") +
            ">\n<div class=\"grid\">\n";
    // Cards are built with the caller's action word, so the same browser serves "add" here and
    // inside the game list.
    for (const SampleResource* r : ctx.catalog.ofType(type)) html += card(*r, ctx, action);
    html += "</div></section>\n";
  }
  // This paragraph starts hidden. The script shows it when the current tab has no visible card
  // after filtering.
  return html + "<p class=\"note none\" style=\"display:none\">没有符合条件的资源,换个版本或关键词试试。</p>\n</div>\n";
}

std::string packContents(const SharedPackView& p) {
  auto names = [](const std::vector<const SampleResource*>& list) {
    std::vector<std::string> out;
    for (const SampleResource* r : list)
      out.push_back("<a href=\"/ziyuan/" + r->resId + "\">" + htmlEscape(r->name) + "</a>");
    // Names are joined with the list separator; an empty list shows a placeholder word instead of
    // nothing.
    return out.empty() ? std::string("无") : joined(out, "、");
  };
  // Each count is the number of resources the catalog resolved, not the number of ids the pack
  // named.
  return "<div class=\"contents\">MOD(" + std::to_string(p.mods.size()) + "): " + names(p.mods) + "<br>光影(" +
         std::to_string(p.gy.size()) + "): " + names(p.gy) + "<br>地图(" + std::to_string(p.maps.size()) +
         "): " + names(p.maps) + "</div>";
}

std::string gameCell(const SharedPackView& p) {
  // A pack whose game the catalog lacks still gets a row, with a note in place of the link.
  if (!p.game) return "<span class=\"note\">未知游戏</span>";
  return "<a href=\"/ziyuan/" + p.game->resId + "\">" + htmlEscape(p.game->name) + "</a>";
}

}  // namespace

// Escapes the five characters that matter in text and in single- or double-quoted attributes;
// every other byte, UTF-8 included, is copied as is.
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string indexPage(const PageContext& ctx) {
  std::string body = "<p>Local stand-in servers with sample content.</p><ul>\n";
  // A fixed set of entry points, one per page or test route the site answers.
  for (const char* p :
       {"/list/game?ver=v2", "/list/mod?from=add&ver=v2", "/list/mod?ver=v2&mc=1.8.9", "/work", "/homepage/server.html",
        "/cloud/u-steve", "/wish/u-steve", "/feedback/1.0.0.1", "/qqLogin.do?act=login&encodePath=deskclient",
        "/test/script-error", "/test/never-loads", "/test/broken-frame", "/_log"})
    body += std::string("<li><a class=\"btn\" style=\"margin:2px\" href=\"") + htmlEscape(p) + "\">" + htmlEscape(p) +
            "</a></li>\n";
  body += "</ul><h2>Resources</h2><table><tr><th>resId</th><th>类型</th><th>名称</th><th>文件</th></tr>\n";
  for (const auto& r : ctx.catalog.resources)
    body += "<tr><td><code>" + r.resId + "</code></td><td>" + typeWord(r.type) + "</td><td><a href=\"/ziyuan/" +
            r.resId + "\">" + htmlEscape(r.name) + "</a></td><td><a href=\"/files/" + htmlEscape(r.fileName) + "\">" +
            htmlEscape(r.fileName) + "</a></td></tr>\n";
  body += "</table>\n<h2>Extraction codes (act=downMasterInfo)</h2><table>\n";
  for (const SeededCode& c : seededCodes())
    body += std::string("<tr><td><code>") + c.code + "</code></td><td>" + htmlEscape(c.what) + "</td></tr>\n";
  body += "</table>";
  return page("Blockwright devserver", body);
}

std::string gameListPage(const PageContext& ctx) {
  // Two steps on one page: the games, then (once a game is picked) the mods, shader packs
  // and maps for its version. The second step is the mod page's browser, fetched and put
  // in place, so both pages show the same entries the same way.
  std::string body =
      "<div class=\"steps\"><button id=\"step-game\" class=\"on\">1 选择游戏</button><span>›</span>"
      "<button id=\"step-res\" disabled>2 添加MOD、光影和地图</button>"
      "<span id=\"chosen\" class=\"note\">还没有选择游戏</span></div>\n"
      "<div id=\"games\">\n<p class=\"note\">选择一个游戏版本,再去添加模组、地图和光影。</p>\n"
      "<p><input id=\"filter\" type=\"search\" placeholder=\"搜索游戏\"></p>\n<div class=\"grid\">\n";
  // Only type 1 entries appear in the first step; picking one is caught by the script below.
  for (const SampleResource* r : ctx.catalog.ofType(1)) body += card(*r, ctx, "选择");
  // The resources container stays empty until the script fetches the mod page and moves its
  // browser in.
  body += "</div>\n</div>\n<div id=\"resources\" style=\"display:none\"></div>";
  // loadResources keeps one fetch promise, so repeated calls share it; a failed load clears it,
  // and the retry button can fetch again. Picking a game takes the first version in its data-mc
  // and sets the browser's filter to it. Each step change is saved in sessionStorage. Only a
  // back/forward navigation with a saved game restores the step, while a fresh visit clears it and
  // starts loading the browser ahead of time.
  std::string script = std::string(kPickScript) + kBrowserScript + R"JS(
document.getElementById('filter').addEventListener('input', function (e) {
  var q = e.target.value.trim().toLowerCase();
  document.querySelectorAll('#games .card').forEach(function (c) {
    c.style.display = c.dataset.text.indexOf(q) >= 0 ? '' : 'none';
  });
});
var games = document.getElementById('games'), res = document.getElementById('resources');
var stepGame = document.getElementById('step-game'), stepRes = document.getElementById('step-res');
var chosen = null, loading = null;
function loadResources() {
  if (!loading) {
    loading = fetch('/list/mod?ver=v2').then(function (r) {
      if (!r.ok) throw new Error('HTTP ' + r.status);
      return r.text();
    }).then(function (html) {
      var browser = new DOMParser().parseFromString(html, 'text/html').querySelector('.browser');
      res.replaceChildren(document.importNode(browser, true));
      bwWire(res.firstElementChild);
      return res.firstElementChild;
    }).catch(function () {
      loading = null;
      res.innerHTML = '<p class="note">资源列表加载失败。 <button id="retry">重试</button></p>';
      document.getElementById('retry').addEventListener('click', function () { showResources(); });
      return null;
    });
  }
  return loading;
}
function show(step) {
  document.querySelector('header').textContent = step === 1 ? '选择游戏' : '添加资源';
  games.style.display = step === 1 ? '' : 'none';
  res.style.display = step === 2 ? '' : 'none';
  stepGame.classList.toggle('on', step === 1);
  stepRes.classList.toggle('on', step === 2);
  sessionStorage.setItem('bwCatalog', JSON.stringify({ step: step, game: chosen }));
}
function showResources() {
  show(2);
  loadResources().then(function (browser) { if (browser && chosen) browser.bwSetVersion(chosen.mc); });
}
function choose(game) {
  chosen = game;
  document.getElementById('chosen').textContent = '已选游戏: ' + game.name + ' (' + game.mc + ')';
  stepRes.disabled = false;
}
document.querySelectorAll('#games a.pick').forEach(function (a) {
  a.addEventListener('click', function () {
    var card = a.closest('.card');
    choose({ mc: card.dataset.mc.split(' ')[0], name: card.querySelector('.name').textContent });
    showResources();
  });
});
stepGame.addEventListener('click', function () { show(1); });
stepRes.addEventListener('click', showResources);
// Back from an entry's detail page: the step and the game the player had. A fresh visit
// (a new pack) starts with the games.
var nav = performance.getEntriesByType('navigation')[0];
var saved = null;
try { saved = JSON.parse(sessionStorage.getItem('bwCatalog')); } catch (e) {}
if (nav && nav.type === 'back_forward' && saved && saved.game) {
  choose(saved.game);
  if (saved.step === 2) showResources();
} else {
  sessionStorage.removeItem('bwCatalog');
  loadResources();
}
)JS";
  // The script is appended after the markup, so the elements it looks up by id already exist when
  // it runs.
  return page("选择游戏", body, script);
}

std::string addResourcePage(const PageContext& ctx, const std::string& mc) {
  // The only browser on the page is wired at load, with mc already selected in the server-rendered
  // markup.
  return page("增加资源", resourceBrowser(ctx, mc, "添加"),
              std::string(kPickScript) + kBrowserScript + "bwWire(document.querySelector('.browser'));\n");
}

std::optional<std::string> detailPage(const PageContext& ctx, const std::string& resId, bool full) {
  const SampleResource* r = ctx.catalog.find(resId);
  // nullopt when the catalog has no such resId.
  if (!r) return std::nullopt;
  // The full view only changes the icon height: 240px instead of 120px.
  std::string body = "<div class=\"card\" style=\"width:auto\">\n<div class=\"icon\" style=\"background:" +
                     std::string(typeColour(r->type)) + ";height:" + (full ? "240" : "120") + "px\">" +
                     typeWord(r->type) + "</div>\n<div class=\"name\">" + htmlEscape(r->name) +
                     "</div>\n<div class=\"meta\">版本 " + htmlEscape(r->version) + " · " +
                     std::to_string(r->sizeMB()) + " MB · <code>" + r->resId + "</code></div>\n";
  if (r->type != 1) body += "<div class=\"fits\">适用 " + htmlEscape(joined(r->fits, " / ")) + "</div>\n";
  body += "<p>" + htmlEscape(r->shortDesc) + "</p>\n";
  // Reached from a list in the same view, the page leads back to it; opened on its own (a
  // window of its own, the default browser) there is nothing to go back to.
  body +=
      "<div style=\"display:flex;gap:8px\"><button id=\"back\" style=\"display:none;background:#4a4352\" "
      "onclick=\"history.back()\">返回列表</button>\n";
  // Only the smaller view offers the full view, once as a link with target _blank and once through
  // window.open, so both kinds of new window can be exercised.
  if (!full)
    body += "<a class=\"btn\" target=\"_blank\" href=\"/ziyuan/" + r->resId +
            "?view=full\">在新窗口中查看大图</a>\n"
            "<button onclick=\"window.open('/ziyuan/" +
            r->resId + "?view=full')\">弹出窗口</button>\n";
  body += "</div></div>";
  // The back button starts hidden and is shown only when the history holds more than this page.
  return page(std::string("资源详情 - ") + r->name, body,
              "if (history.length > 1) document.getElementById('back').style.display = '';\n");
}

// The two finishing links differ only by the trailing slash on the close URL, so both spellings
// can be tested.
std::string wishPage(const std::string& userId) {
  std::string body = "<p>许愿者 <code>" + htmlEscape(userId) +
                     "</code>:想要什么模组或地图?写下来吧。</p>\n"
                     "<p><textarea id=\"wish\" rows=\"4\" cols=\"60\"></textarea></p>\n"
                     "<p><button id=\"send\">许个愿</button> <span id=\"thanks\" class=\"note\"></span></p>\n"
                     "<p><a class=\"btn\" href=\"bwpk://close_wishing_tree/\">许愿完成</a>\n"
                     "<button onclick=\"window.close()\">关闭窗口</button>\n"
                     "<a class=\"btn\" style=\"background:#4a4352\" href=\"bwpk://close_wishing_tree\">"
                     "完成(没有结尾斜杠)</a></p>";
  // Sending only echoes the text into the page; nothing is posted to the server.
  std::string script = R"JS(
document.getElementById('send').addEventListener('click', function () {
  document.getElementById('thanks').textContent = '愿望已收到: ' + document.getElementById('wish').value;
});
)JS";
  return page("许愿树", body, script);
}

std::string cloudPage(const PageContext& ctx, const std::string& userId, const std::string& stamp) {
  std::string body = "<p>用户 <code>" + htmlEscape(userId) + "</code> 的云存档";
  // An empty stamp leaves out the refreshed-at note.
  if (!stamp.empty()) body += " <span class=\"note\">(刷新于 " + htmlEscape(stamp) + ")</span>";
  body += "</p>\n";
  // Only this user's uploads are listed; with none, the page shows a note with id "empty" instead
  // of a table.
  auto packs = ctx.state.uploadsOf(userId);
  if (packs.empty()) {
    body += "<p class=\"note\" id=\"empty\">还没有上传的整合包。</p>";
  } else {
    body +=
        "<table "
        "id=\"packs\"><tr><th>整合包</th><th>游戏与资源</th><th>提取码</th><th>大小</th><th>上传时间</th><th></th>"
        "</tr>\n";
    for (const auto& p : packs) {
      // Each row resolves the upload's ids against the catalog through sharedPackView, so unknown
      // ids drop out of the contents.
      const SharedPackView v = sharedPackView(p, ctx.catalog);
      body += "<tr class=\"pack\"><td>" + htmlEscape(p.viewName) + "</td><td>" + gameCell(v) + packContents(v) +
              "</td><td><code class=\"code\">" + htmlEscape(p.code) + "</code></td><td>" + htmlEscape(p.size) +
              " MB</td><td>" + htmlEscape(p.time) +
              "</td><td><a class=\"btn\" href=\"bwpk://share=" + htmlEscape(p.code) + "\">分享链接</a></td></tr>\n";
    }
    body += "</table>";
  }
  return page("云存档", body);
}

std::string worksPage(const PageContext& ctx) {
  // When uploaded is set, a share-time column is added; featured packs have no time.
  auto table = [](const std::vector<SharedPackView>& packs, const char* id, bool uploaded) {
    std::string html = std::string("<table id=\"") + id + "\"><tr><th>整合包</th><th>作者</th><th>游戏与资源</th>" +
                       (uploaded ? "<th>分享时间</th>" : "") + "<th>提取码</th><th></th></tr>\n";
    for (const auto& p : packs)
      html += "<tr class=\"pack\"><td>" + htmlEscape(p.viewName) + "</td><td>" + htmlEscape(p.createrName) +
              "</td><td>" + gameCell(p) + packContents(p) + "</td>" +
              (uploaded ? "<td>" + htmlEscape(p.time) + "</td>" : "") + "<td><code>" + htmlEscape(p.code) +
              "</code></td><td><a class=\"btn\" href=\"bwpk://share=" + htmlEscape(p.code) + "\">导入</a></td></tr>\n";
    return html + "</table>\n";
  };
  std::string body = "<p>大家分享的整合包,点击导入即可下载并配置好。</p>\n<h2>精选整合包</h2>\n" +
                     table(featuredPacks(ctx.catalog), "featured", false) + "<h2>玩家分享</h2>\n";
  std::vector<SharedPackView> shared;
  // Every stored upload is listed, whoever made it, after the featured packs.
  for (const auto& u : ctx.state.allUploads()) shared.push_back(sharedPackView(u, ctx.catalog));
  body += shared.empty() ? "<p class=\"note\" id=\"none-shared\">还没有玩家分享的整合包。</p>\n"
                         : table(shared, "shared", true);
  body += "<p><a class=\"btn\" target=\"_blank\" href=\"/homepage/server.html\">在浏览器中打开服务器列表</a></p>";
  return page("Blockwright作品", body);
}

std::string serversPage() {
  // Fixed rows on loopback addresses; nothing here comes from the state or the catalog.
  std::string body =
      "<table><tr><th>服务器</th><th>地址</th><th>版本</th><th>在线</th></tr>\n"
      "<tr><td>本地测试服</td><td><code>127.0.0.1:25565</code></td><td>1.7.10</td><td>3/20</td></tr>\n"
      "<tr><td>空岛生存服</td><td><code>127.0.0.1:25566</code></td><td>1.8.9</td><td>0/50</td></tr>\n"
      "</table>\n<p><a class=\"btn\" target=\"_blank\" href=\"/work\">更多作品</a></p>";
  return page("Blockwright服务器", body);
}

std::string feedbackPage(const std::string& version, bool thanks) {
  std::string body = "<p>程序版本 <code id=\"version\">" + htmlEscape(version) + "</code></p>\n";
  // After a submission, thanks replaces the form with a message. The form has no action attribute,
  // so it posts back to the page's own URL.
  if (thanks) {
    body += "<p id=\"thanks\">谢谢你的反馈!</p>";
  } else {
    body +=
        "<form method=\"post\"><p><textarea name=\"text\" rows=\"6\" cols=\"60\"></textarea></p>"
        "<p><input name=\"contact\" placeholder=\"QQ或邮箱(可选)\"> <button "
        "type=\"submit\">提交反馈</button></p></form>";
  }
  return page("反馈信息", body);
}

std::string loginPage() {
  std::string body = R"HTML(
<p>用QQ登录(本地模拟)。</p>
<p><label>昵称 <input id="nick" value="Alice"></label></p>
<p><label>整合包数量 <input id="count" value="3" size="4"></label></p>
<p><label>头像格式 <select id="fmt"><option>png</option><option>jpg</option><option>gif</option><option>bmp</option></select></label></p>
<p><button id="login">QQ登录</button> <a class="btn" style="background:#4a4352" target="_blank" href="/homepage/server.html">QQ用户协议</a></p>
<p id="status" class="note"></p>
)HTML";
  // openIdFor starts at 5381 and, for each character, multiplies by 33 and XORs in the char code.
  // >>>0 keeps the result a 32-bit unsigned value, which is written as eight zero-padded
  // upper-case hex digits after "qq". The button passes that id, the nickname, an avatar URL on
  // this origin and the count as a string to the host's login callback, or reports that the
  // callback is missing.
  std::string script = R"JS(
// openID: a stable id per nickname, so a test can predict it.
function openIdFor(nick) {
  var h = 5381;
  for (var i = 0; i < nick.length; i++) { h = ((h * 33) ^ nick.charCodeAt(i)) >>> 0; }
  return 'qq' + ('00000000' + h.toString(16).toUpperCase()).slice(-8);
}
document.getElementById('login').addEventListener('click', function () {
  var nick = document.getElementById('nick').value;
  var count = document.getElementById('count').value;
  var pic = location.origin + '/head/avatar.' + document.getElementById('fmt').value;
  var status = document.getElementById('status');
  if (!window.external || typeof window.external.OnQQLogined !== 'function') {
    status.textContent = 'window.external.OnQQLogined 不可用';
    return;
  }
  status.textContent = '登录中...';
  window.external.OnQQLogined(openIdFor(nick), nick, pic, String(count));
});
)JS";
  return page("登录", body, script);
}

std::string scriptErrorPage() {
  // The script reads a property of an undeclared name, which throws a ReferenceError after the
  // body has already been parsed and shown.
  return page("脚本错误", "<p id=\"text\">这个页面的脚本有错误,但内容照常显示。</p>",
              "var x = undefinedObject.property; // raises: the page must stay usable\n");
}

std::string brokenFramePage() {
  // Port 1 on loopback refuses connections: the frame fails while the page itself loads.
  return page("子框架出错",
              "<p>下面的框架加载失败。</p><iframe src=\"http://127.0.0.1:1/\" width=\"300\" height=\"80\"></iframe>");
}

// The status and its text form the title, e.g. 404 and "Not Found" give "404 Not Found"; the text
// is also the page body.
std::string statusPage(int status, const std::string& text) {
  return page(std::to_string(status) + " " + text, "<p>" + htmlEscape(text) + "</p>");
}

// Stops after the opening paragraph, with body and html still open and no style sheet.
std::string neverLoadsHead() {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>加载中</title></head>\n"
         "<body><p>这个页面永远不会加载完。</p>\n";
}

}  // namespace devserver
