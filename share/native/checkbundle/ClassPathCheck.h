// Where the JVM will look for the app's classes: the main class looked up in the class path's
// JARs and folders, a main JAR's Main-Class in it and in the JARs its manifest names, and the
// manifests' Class-Path entries that lead out of the bundle or to nothing.
#ifndef SHARE_NATIVE_CHECKBUNDLE_CLASSPATHCHECK_H_
#define SHARE_NATIVE_CHECKBUNDLE_CLASSPATHCHECK_H_

#include <cstddef>
#include <string>
#include <vector>

#include "Findings.h"

namespace checkbundle {

// What a configuration starts, its values expanded; a line of 0 for a value not given.
struct ClassPathStart {
    std::vector<std::string> classPath;  // the entries of app.classpath, in order
    // Given with app.classpath and no app.mainmodule: looked up on the class path.
    std::string mainClass;
    size_t mainClassLine = 0;
    // Given without app.mainclass and app.mainmodule: started with -jar, which takes the JVM's
    // classes from it alone.
    std::string mainJar;
    size_t mainJarLine = 0;
};

// At most this many JARs are read for one configuration, and this many entries of their
// manifests' Class-Path followed; past them the main class is left unjudged.
constexpr size_t kMaxClassPathJars = 1024;
constexpr size_t kMaxClassPathEntries = 8192;

// `findings.file` is the configuration of the bundle at `rootDir`. Only files inside the bundle
// are read; a JAR that cannot be read, or an entry outside the bundle, leaves the main class
// unjudged.
void checkClassPath(const std::string& rootDir, const ClassPathStart& start, Findings& findings);

}  // namespace checkbundle

#endif  // SHARE_NATIVE_CHECKBUNDLE_CLASSPATHCHECK_H_
