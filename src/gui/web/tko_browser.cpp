#include "gui/web/tko_browser.h"

#include <QApplication>
#include <QChildEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

#include "core/common/util.h"

namespace bw::gui {

namespace {

const QByteArray kScheme = "bwpk";

// Requests for bwpk:// that get past the navigation check (an image, a frame's source) are
// refused here: the program never shows such an address as a page.
class RefusingSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

QString webChannelScript() {
  QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Runs in a world of its own in every frame. Activations of bwpk:// links are cancelled
// and their exact href reaches the program; frames hand theirs to the top frame, the only
// one with a connection to the program. A frame that could not be loaded reports that the
// same way, since the engine tells the program only about the main frame's loads.
const char* const kCaptureScript = R"JS(
(function () {
  'use strict';
  if (window.__bwpkCapture) return;
  window.__bwpkCapture = true;
  var isTop = window.top === window;
  var bridge = null, pending = [];
  function send(kind, text) {
    if (!isTop) {
      try { window.top.postMessage({ bwpkBridge: kind, text: text }, '*'); } catch (e) {}
      return;
    }
    if (bridge) bridge[kind](text); else pending.push([kind, text]);
  }
  if (isTop) {
    (function connect(tries) {
      if (window.qt && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
          bridge = channel.objects.bwpkBridge;
          pending.forEach(function (p) { bridge[p[0]](p[1]); });
          pending = [];
        });
      } else if (tries < 400) {
        setTimeout(function () { connect(tries + 1); }, 25);
      }
    })(0);
  }
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (isTop && d && typeof d === 'object' && (d.bwpkBridge === 'link' || d.bwpkBridge === 'frameFailed') &&
        typeof d.text === 'string')
      send(d.bwpkBridge, d.text);
  });
  // A frame whose load failed shows the engine's error page, which runs this script too.
  if (!isTop && location.protocol === 'chrome-error:') send('frameFailed', location.href);
  function activate(e) {
    if (e.type === 'auxclick' && e.button !== 1) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;
    if (!a) return;
    var href = a.getAttribute('href').trim();
    if (!/^bwpk:/i.test(href)) return;
    e.preventDefault();
    send('link', href);
  }
  window.addEventListener('click', activate, true);
  window.addEventListener('auxclick', activate, true);
  // A script that sets location to a bwpk:// address: such an address with a record in it
  // is no valid URL for the program's side of the browser, so it is caught here, where the
  // engine gives it with only its non-ASCII characters escaped.
  if (window.navigation && navigation.addEventListener) {
    navigation.addEventListener('navigate', function (e) {
      var url = (e.destination && e.destination.url) || '';
      if (!e.cancelable || !/^bwpk:/i.test(url)) return;
      e.preventDefault();
      send('link', url.replace(/(%[89A-Fa-f][0-9A-Fa-f])+/g, function (m) {
        try { return decodeURIComponent(m); } catch (err) { return m; }
      }));
    });
  }
})();
)JS";

// Defines window.external's functions in the page's world before its scripts run.
QString externalScript(const QObject* object, const QString& origin) {
  QStringList methods;
  const QMetaObject* meta = object->metaObject();
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
    QMetaMethod m = meta->method(i);
    if (m.access() == QMetaMethod::Public && m.methodType() == QMetaMethod::Slot)
      methods << QStringLiteral("'%1'").arg(QString::fromLatin1(m.name()));
  }
  methods.removeDuplicates();
  return QStringLiteral(R"JS(
(function () {
  'use strict';
  if (location.origin !== %1) return;
  var target = null, pending = [];
  var ext = {};
  [%2].forEach(function (name) {
    ext[name] = function () {
      var args = Array.prototype.map.call(arguments, function (a) { return a === undefined || a === null ? '' : String(a); });
      if (target) target[name].apply(target, args); else pending.push([name, args]);
    };
  });
  try { Object.defineProperty(window, 'external', { value: ext, configurable: true, writable: false }); }
  catch (e) { window.external = ext; }
  (function connect(tries) {
    if (window.qt && qt.webChannelTransport) {
      new QWebChannel(qt.webChannelTransport, function (channel) {
        target = channel.objects.external;
        pending.forEach(function (p) { target[p[0]].apply(target, p[1]); });
        pending = [];
      });
    } else if (tries < 400) {
      setTimeout(function () { connect(tries + 1); }, 25);
    }
  })(0);
})();
)JS")
      .arg(QStringLiteral("'%1'").arg(QString(origin).replace('\\', "\\\\").replace('\'', "\\'")), methods.join(','));
}

void addScript(QWebEnginePage* page, const QString& name, const QString& source, quint32 world, bool subFrames) {
  QWebEngineScript script;
  script.setName(name);
  script.setSourceCode(source);
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(world);
  script.setRunsOnSubFrames(subFrames);
  page->scripts().insert(script);
}

}  // namespace

// The object the capture script reports to.
class LinkBridge : public QObject {
  Q_OBJECT
 public:
  explicit LinkBridge(TKOBrowser* browser) : QObject(browser), browser_(browser) {}
 public slots:
  // Handed on later: the page waits for the answer of a channel call while this runs.
  void link(const QString& href) {
    QPointer<TKOBrowser> b = browser_;
    QTimer::singleShot(0, b, [b, href] {
      if (b) b->linkActivated(href, true);
    });
  }
  void frameFailed(const QString& src) {
    QPointer<TKOBrowser> b = browser_;
    QTimer::singleShot(0, b, [b, src] {
      if (b) b->frameFailed(src);
    });
  }

 private:
  TKOBrowser* browser_;
};

void registerWebSchemes() {
  static bool done = false;
  if (done) return;
  done = true;
  QWebEngineUrlScheme scheme(kScheme);
  // A path-only scheme: the text after "bwpk:" is not read as a host, so it keeps its case
  // and gets no "/" added (the wishing tree's close link is compared exactly).
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QWebEngineProfile* programProfile() {
  static QWebEngineProfile* profile = nullptr;
  if (profile) return profile;
  registerWebSchemes();
  profile = new QWebEngineProfile(QStringLiteral("blockwright"), qApp);
  const std::filesystem::path data = bw::dataFolder();
  if (!data.empty()) {
    QString base = QString::fromStdString((data / "browser").string());
    profile->setPersistentStoragePath(base);
    profile->setCachePath(base + QStringLiteral("/cache"));
  }
  profile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  profile->installUrlSchemeHandler(kScheme, new RefusingSchemeHandler(profile));
  return profile;
}

QString bwpkTextOf(const QUrl& url) {
  const QByteArray encoded = url.toEncoded();
  QByteArray out;
  out.reserve(encoded.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (int i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
      const unsigned char byte = static_cast<unsigned char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
      const bool engineEscaped = byte >= 0x80 || byte == ' ' || byte == '"' || byte == '<' || byte == '>' ||
                                 byte == '`' || byte == '{' || byte == '}';
      if (engineEscaped) {
        out += static_cast<char>(byte);
        i += 2;
        continue;
      }
    }
    out += encoded[i];
  }
  return QString::fromUtf8(out);
}

// ---- page

TKOBrowserPage::TKOBrowserPage(TKOBrowser* browser) : QWebEnginePage(programProfile(), browser), browser_(browser) {
  connect(this, &QWebEnginePage::newWindowRequested, this,
          [this](QWebEngineNewWindowRequest& request) { browser_->reportNewWindow(request.requestedUrl()); });
  connect(this, &QWebEnginePage::windowCloseRequested, this, [this] {
    bool cancel = true;
    emit browser_->OnWindowClosing(&cancel);
    // Refused whatever the handler says: only the program closes its windows.
  });
}

bool TKOBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  const bool bwpk = url.scheme().compare(QLatin1String(kScheme), Qt::CaseInsensitive) == 0;
  const QString text = bwpk ? bwpkTextOf(url) : url.toString();
  bool cancel = false;
  emit browser_->OnBeforeNavigate2(text, isMainFrame, &cancel);
  // The engine cannot show a bwpk:// address, and it must never go to the desktop.
  if (cancel || bwpk) return false;
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void TKOBrowserPage::javaScriptAlert(const QUrl& origin, const QString& msg) {
  if (!browser_->Silent()) QWebEnginePage::javaScriptAlert(origin, msg);
}

bool TKOBrowserPage::javaScriptConfirm(const QUrl& origin, const QString& msg) {
  return browser_->Silent() ? false : QWebEnginePage::javaScriptConfirm(origin, msg);
}

bool TKOBrowserPage::javaScriptPrompt(const QUrl& origin, const QString& msg, const QString& defaultValue,
                                      QString* result) {
  return browser_->Silent() ? false : QWebEnginePage::javaScriptPrompt(origin, msg, defaultValue, result);
}

void TKOBrowserPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                              const QString& source) {
  // A page's script errors are its own business: never a dialog, only the trace.
  if (level == ErrorMessageLevel)
    bw::trace("page script: " + message.toStdString() + " (" + source.toStdString() + ":" + std::to_string(line) + ")");
}

QWebEnginePage* TKOBrowserPage::createWindow(WebWindowType) { return nullptr; }

// ---- view

TKOBrowser::TKOBrowser(QWidget* parent) : QWebEngineView(parent), page_(new TKOBrowserPage(this)) {
  setPage(page_);
  page_->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, showScrollBars_);
  // The page's own context menu unless the owner hides it.
  setContextMenuPolicy(Qt::DefaultContextMenu);
  connect(page_, &QWebEnginePage::loadingChanged, this, &TKOBrowser::loadingChanged);
  for (QObject* child : children()) child->installEventFilter(this);
}

TKOBrowser::~TKOBrowser() {
  // The page goes before the view that it draws into.
  setPage(nullptr);
  delete page_;
}

void TKOBrowser::setShowScrollBars(bool on) {
  showScrollBars_ = on;
  page_->settings()->setAttribute(QWebEngineSettings::ShowScrollBars, on);
}

void TKOBrowser::setHideContextMenu(bool on) {
  hideContextMenu_ = on;
  setContextMenuPolicy(on ? Qt::NoContextMenu : Qt::DefaultContextMenu);
}

void TKOBrowser::prepareFirstDocument() {
  if (prepared_) return;
  prepared_ = true;
  channel_ = new QWebChannel(this);
  const QString channelJs = webChannelScript();
  QObject* external = OnGetExternal ? OnGetExternal(this) : nullptr;
  if (external) {
    // The page's own world: the page itself calls window.external.
    channel_->registerObject(QStringLiteral("external"), external);
    page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
    addScript(page_, QStringLiteral("bw-external"), channelJs + externalScript(external, externalOrigin_),
              QWebEngineScript::MainWorld, false);
    return;
  }
  // A world of its own: the page can neither see nor disturb the link capture.
  bridge_ = new LinkBridge(this);
  channel_->registerObject(QStringLiteral("bwpkBridge"), bridge_);
  page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
  addScript(page_, QStringLiteral("bw-capture"), channelJs + QString::fromUtf8(kCaptureScript),
            QWebEngineScript::ApplicationWorld, true);
}

void TKOBrowser::Navigate(const QString& url) {
  prepareFirstDocument();
  load(QUrl(url));
}

void TKOBrowser::Stop() { page_->triggerAction(QWebEnginePage::Stop); }

QString TKOBrowser::LocationURL() const { return url().toString(); }

void TKOBrowser::loadingChanged(const QWebEngineLoadingInfo& info) {
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() >= 400)
        emit OnNavigateError(info.url().toString(), info.errorCode());
      else {
        bw::trace("page loaded: " + info.url().toString().toStdString());
        emit OnDocumentComplete(info.url().toString());
      }
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus: emit OnNavigateError(info.url().toString(), info.errorCode()); break;
    case QWebEngineLoadingInfo::LoadStartedStatus:
    case QWebEngineLoadingInfo::LoadStoppedStatus:  // stopped or replaced: no error
      break;
  }
}

void TKOBrowser::reportNewWindow(const QUrl& url) {
  bool cancel = true;
  emit OnNewWindow3(url.toString(), &cancel);
}

void TKOBrowser::linkActivated(const QString& href, bool mainFrame) {
  bool cancel = true;
  emit OnBeforeNavigate2(href, mainFrame, &cancel);
}

void TKOBrowser::frameFailed(const QString& src) { emit OnNavigateError(src, 0); }

QWebEngineView* TKOBrowser::createWindow(QWebEnginePage::WebWindowType) { return nullptr; }

bool TKOBrowser::event(QEvent* e) {
  // The widget that receives the page's input appears after the first frame; F5 and Escape
  // are watched on it.
  if (e->type() == QEvent::ChildAdded) static_cast<QChildEvent*>(e)->child()->installEventFilter(this);
  return QWebEngineView::event(e);
}

bool TKOBrowser::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(e);
    if (key->key() == Qt::Key_F5) {
      Navigate(LocationURL());
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      Stop();
      return true;
    }
  }
  return QWebEngineView::eventFilter(watched, e);
}

}  // namespace bw::gui

#include "tko_browser.moc"
