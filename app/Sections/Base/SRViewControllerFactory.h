// Makes a section's view controller from its class name, as the main window asks for it.
#pragma once

#include <QString>

#include <functional>

class SRBaseViewController;

class SRViewControllerFactory {
  public:
    using Maker = std::function<SRBaseViewController*()>;

    // A new controller of that class, none for an unknown name.
    static SRBaseViewController* create(const QString& className);
    // Adds or replaces a class (the sections' classes are known from the start).
    static void registerClass(const QString& className, Maker maker);
};
