#include "gui/web/tko_browser.h"

#include <QApplication>
#include <QChildEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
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
#include "core/workflow/login_flow.h"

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
//
// With a link site, a link counts only from a document of that origin and while the page
// holds the player's activation (a click or key press shortly before, which the engine
// tracks and no script can forge). The top frame's relay asks first who sent a message: any
// frame of any origin may post to it, so a message from no frame of this page, or from a
// frame of another origin, is refused before its content is looked at.
const char* const kCaptureScript = R"JS(
(function () {
  'use strict';
  if (window.__bwpkCapture) return;
  window.__bwpkCapture = true;
  var SITE = %SITE%;
  var isTop = window.top === window;
  var bridge = null, pending = [], refusals = 0;
  function call(args) {
    if (bridge) bridge[args[0]].apply(bridge, args.slice(1)); else pending.push(args);
  }
  function active() {
    var u = navigator.userActivation;
    return !!(u && u.isActive);
  }
  // Told to the program's trace; a page that floods gets a few lines, not thousands.
  function refuse(why, text) {
    if (!isTop || ++refusals > 20) return;
    call(['refused', why, String(text).substring(0, 200)]);
  }
  function ownFrame(source) {
    var stack = [window];
    while (stack.length) {
      var w = stack.pop();
      for (var i = 0; i < w.frames.length; i++) {
        if (w.frames[i] === source) return true;
        stack.push(w.frames[i]);
      }
    }
    return false;
  }
  if (isTop) {
    (function connect(tries) {
      if (window.qt && qt.webChannelTransport) {
        new QWebChannel(qt.webChannelTransport, function (channel) {
          bridge = channel.objects.bwpkBridge;
          pending.forEach(function (p) { bridge[p[0]].apply(bridge, p.slice(1)); });
          pending = [];
        });
      } else if (tries < 400) {
        setTimeout(function () { connect(tries + 1); }, 25);
      }
    })(0);
  }
  function link(text) {
    // A frame's link goes to the top frame, which holds the activation of a click in any of
    // its frames and decides.
    if (!isTop) {
      try { window.top.postMessage({ bwpkBridge: 'link', text: text }, '*'); } catch (e) {}
      return;
    }
    if (SITE && location.origin !== SITE) return refuse('page of ' + location.origin, text);
    if (SITE && !active()) return refuse('no click or key press of the player', text);
    call(['link', text, location.origin]);
  }
  function frameFailed(src) {
    if (!isTop) {
      try { window.top.postMessage({ bwpkBridge: 'frameFailed', text: src }, '*'); } catch (e) {}
      return;
    }
    call(['frameFailed', src]);
  }
  window.addEventListener('message', function (e) {
    if (!isTop) return;
    var d = e.data;
    if (!d || typeof d !== 'object' || (d.bwpkBridge !== 'link' && d.bwpkBridge !== 'frameFailed')) return;
    if (!e.source || e.source === window || !ownFrame(e.source)) return refuse('message from no frame of this page', d.text);
    if (typeof d.text !== 'string') return;
    if (d.bwpkBridge === 'frameFailed') return call(['frameFailed', d.text]);
    if (SITE && e.origin !== SITE) return refuse('frame of ' + e.origin, d.text);
    if (SITE && !active()) return refuse('no click or key press of the player', d.text);
    call(['link', d.text, e.origin]);
  });
  // A frame whose load failed shows the engine's error page, which runs this script too.
  if (!isTop && location.protocol === 'chrome-error:') frameFailed(location.href);
  function activate(e) {
    if (e.type === 'auxclick' && e.button !== 1) return;
    var a = e.target && e.target.closest ? e.target.closest('a[href], area[href]') : null;
    if (!a) return;
    var href = a.getAttribute('href').trim();
    if (!/^bwpk:/i.test(href)) return;
    e.preventDefault();
    link(href);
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
      link(url.replace(/(%[89A-Fa-f][0-9A-Fa-f])+/g, function (m) {
        try { return decodeURIComponent(m); } catch (err) { return m; }
      }));
    });
  }
})();
)JS";

// A JavaScript string literal of `text`.
QString jsQuoted(const QString& text) {
  return QStringLiteral("'%1'").arg(QString(text).replace('\\', "\\\\").replace('\'', "\\'"));
}

// How long after a click or key press the engine lets a page act for the player (its
// transient activation); the program holds pages to the same span.
constexpr qint64 kActivationMs = 5000;

QString cutForTrace(const QString& text) { return text.size() > 200 ? text.left(200) + QStringLiteral("...") : text; }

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
      .arg(jsQuoted(origin), methods.join(','));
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
  void link(const QString& href, const QString& origin) {
    QPointer<TKOBrowser> b = browser_;
    QTimer::singleShot(0, b, [b, href, origin] {
      if (b) b->linkActivated(href, origin);
    });
  }
  void frameFailed(const QString& src) {
    QPointer<TKOBrowser> b = browser_;
    QTimer::singleShot(0, b, [b, src] {
      if (b) b->frameFailed(src);
    });
  }
  void refused(const QString& why, const QString& text) { browser_->refuse(why, text); }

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

bool isSoftwareRenderer(const QString& renderer) {
  // Mesa's llvmpipe, softpipe and swrast ("Software Rasterizer"), and the engine's own
  // SwiftShader: OpenGL done by the processor.
  for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swiftshader"})
    if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
  return false;
}

QString openGlRenderer() {
  QOpenGLContext context;
  if (QOpenGLContext* shared = QOpenGLContext::globalShareContext()) context.setFormat(shared->format());
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
  const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  QString renderer = text ? QString::fromLatin1(text) : QString();
  context.doneCurrent();
  return renderer;
}

namespace {

// The engine draws pages with OpenGL, composed into the window on the UI thread. Where that
// OpenGL is done by the processor (a virtual machine, a remote desktop, no driver for the
// graphics card), compiling its shaders alone kept the UI thread 100 to 150 ms at the first
// start, and every frame is drawn twice over; the engine's own software drawing is cheaper
// there, as a browser's is on such machines. A graphics card keeps OpenGL. Must run before
// the engine and the first view start.
void chooseWebDrawing() {
  // Whoever set the scene graph's backend has chosen already.
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) return;
  const QString renderer = openGlRenderer();
  if (!renderer.isEmpty() && !isSoftwareRenderer(renderer)) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  bw::trace("web pages drawn in software; OpenGL: " + (renderer.isEmpty() ? std::string("none") : renderer.toStdString()));
}

}  // namespace

QWebEngineProfile* programProfile() {
  static QWebEngineProfile* profile = nullptr;
  if (profile) return profile;
  registerWebSchemes();
  chooseWebDrawing();
  const std::filesystem::path data = bw::dataFolder();
  {
    // The engine keeps the profile's own settings (user_prefs.json) under a folder it derives
    // from the application's name when the profile is made, before a storage path can be set:
    // under the program's name they would land in a folder of their own beside the program's
    // data folder. Made under the data folder's name, they stay inside it.
    const QString appName = QCoreApplication::applicationName();
    const QString orgName = QCoreApplication::organizationName();
    if (!data.empty()) {
      QCoreApplication::setOrganizationName(QString());
      QCoreApplication::setApplicationName(QString::fromStdString(data.filename().string()));
    }
    profile = new QWebEngineProfile(QStringLiteral("blockwright"), qApp);
    QCoreApplication::setOrganizationName(orgName);
    QCoreApplication::setApplicationName(appName);
  }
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
  connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    // Only the player opens windows, one for each click or key press: a page's window.open
    // in a loop must not start the desktop's opener again and again.
    if (!request.isUserInitiated() || !browser_->takePlayerAction(browser_->windowInput_)) {
      browser_->refuse(QStringLiteral("new window the player did not ask for"), request.requestedUrl().toString());
      return;
    }
    browser_->reportNewWindow(request.requestedUrl());
  });
  connect(this, &QWebEnginePage::windowCloseRequested, this, [this] {
    bool cancel = true;
    emit browser_->OnWindowClosing(&cancel);
    // Refused whatever the handler says: only the program closes its windows.
  });
}

bool TKOBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  const bool bwpk = url.scheme().compare(QLatin1String(kScheme), Qt::CaseInsensitive) == 0;
  const QString text = bwpk ? bwpkTextOf(url) : url.toString();
  if (bwpk && !browser_->linkSite().isEmpty()) {
    // The capture script normally takes these first. What gets here is held to the same
    // rules, with what the engine tells: a frame's origin is unknown here, so only the top
    // page of the link site counts, for a navigation the player started.
    const std::string page = this->url().toString().toStdString();
    const char* why = !isMainFrame                                                       ? "navigation of a frame"
                      : !bw::sameOrigin(page, browser_->linkSite().toStdString())        ? "page not of the link site"
                      : type != NavigationTypeLinkClicked && type != NavigationTypeOther ? "navigation not followed"
                      : !browser_->takePlayerAction(browser_->linkInput_) ? "the player did not act in this browser"
                                                                          : nullptr;
    if (why) {
      browser_->refuse(QString::fromLatin1(why), text);
      return false;
    }
  }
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
  const QString capture = QString::fromUtf8(kCaptureScript).replace(QStringLiteral("%SITE%"), jsQuoted(linkSite_));
  addScript(page_, QStringLiteral("bw-capture"), channelJs + capture, QWebEngineScript::ApplicationWorld, true);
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

void TKOBrowser::linkActivated(const QString& href, const QString& origin) {
  if (!linkSite_.isEmpty()) {
    // The script has checked already; the program checks again with what it knows itself:
    // the page shown now, and the player's own input to this browser.
    const std::string site = linkSite_.toStdString(), page = url().toString().toStdString();
    const char* why = !bw::sameOrigin(origin.toStdString(), site) ? "document not of the link site"
                      : !bw::sameOrigin(page, site)               ? "page not of the link site"
                      : !takePlayerAction(linkInput_)             ? "the player did not act in this browser"
                                                                  : nullptr;
    if (why) {
      refuse(QString::fromLatin1(why), href);
      return;
    }
  }
  bool cancel = true;
  emit OnBeforeNavigate2(href, true, &cancel);
}

void TKOBrowser::refuse(const QString& reason, const QString& text) {
  bw::trace("refused (" + reason.toStdString() + ") on " + url().toString().toStdString() + ": " +
            cutForTrace(text).toStdString());
  emit OnLinkRefused(reason);
}

void TKOBrowser::noteInput(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: break;
    case QEvent::KeyPress: {
      // The engine gives a page no activation for Escape or a lone modifier either.
      const int key = static_cast<QKeyEvent*>(e)->key();
      if (key == Qt::Key_Escape || key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
          key == Qt::Key_Meta || key == Qt::Key_AltGr)
        return;
      break;
    }
    default: return;
  }
  ++inputs_;
  sinceInput_.start();
}

bool TKOBrowser::takePlayerAction(quint64& used) {
  if (inputs_ == 0 || used == inputs_ || !sinceInput_.isValid() || sinceInput_.elapsed() > kActivationMs) return false;
  used = inputs_;
  return true;
}

QString webOrigin(const QString& url) {
  QUrl u(url);
  QString origin = u.scheme().toLower() + QStringLiteral("://") + u.host().toLower();
  const int port = u.port();
  const bool defaultPort =
      (u.scheme() == QLatin1String("http") && port == 80) || (u.scheme() == QLatin1String("https") && port == 443);
  if (port != -1 && !defaultPort) origin += QLatin1Char(':') + QString::number(port);
  return origin;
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
  noteInput(e);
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
