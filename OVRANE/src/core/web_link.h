// Addresses from data files (licence records, the tool catalog) become links
// only when they are web pages: another kind of address (file:, a custom
// scheme) could open a local file or start a program when clicked.
#pragma once

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <string>

namespace ovrane::app {

// The address as a link, or "" when it is not an http(s) address with a host.
inline QString webLink(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    const bool web = url.isValid() && !url.host().isEmpty() &&
                     (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    return web ? url.toString() : QString();
}

}  // namespace ovrane::app
