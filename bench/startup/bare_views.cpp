// The yardstick for the desktop program's start: a bare window of the same size with two
// web views loading the same two pages (the catalog's game list and the works page). It says
// "painted" on standard error when the window is first painted, and "page loaded: <url>" when
// a page has loaded.
#include <QApplication>
#include <QEvent>
#include <QStackedWidget>
#include <QWebEngineView>
#include <cstdio>

namespace {
class Window : public QStackedWidget {
 protected:
  // As the program measures itself: after the window's first update has been painted.
  bool event(QEvent* e) override {
    const bool handled = QStackedWidget::event(e);
    if (e->type() == QEvent::UpdateRequest && !painted_ && isVisible()) {
      painted_ = true;
      std::fprintf(stderr, "painted\n");
      std::fflush(stderr);
    }
    return handled;
  }
  bool painted_ = false;
};
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString site = argc > 1 ? argv[1] : "http://127.0.0.1:8080";
  Window window;
  window.resize(900, 650);
  auto* catalog = new QWebEngineView(&window);
  auto* works = new QWebEngineView(&window);
  window.addWidget(works);
  window.addWidget(catalog);
  // As the program traces its pages, so that the time until the works page stands compares too.
  for (auto* view : {catalog, works})
    QObject::connect(view, &QWebEngineView::loadFinished, [view](bool ok) {
      if (ok) std::fprintf(stderr, "page loaded: %s\n", qPrintable(view->url().toString()));
    });
  catalog->load(QUrl(site + "/list/game?ver=v2"));
  works->load(QUrl(site + "/work"));
  window.show();
  return app.exec();
}
