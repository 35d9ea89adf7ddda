package litter;

import java.nio.file.Files;
import java.nio.file.Path;

// An application that misbehaves while make-bundle trains it:
//   names VICTIM    leaves files in its bundle whose names hold line feeds, of which a line-based
//                   removal reads VICTIM and the app's own settings.xml, and a link to VICTIM
//   fork PIDFILE    starts a child that writes into the bundle after it ended, and one in a
//                   session of its own (its pid in PIDFILE) that holds its output open
//   home            writes its settings into its user's home, as desktop apps do
//   deep N          leaves a tree N folders deep in its bundle, deeper than a recursive removal
//                   in Python reaches
//   rewrite TEXT    writes TEXT into its bundled settings.xml
public final class Litter {
    public static void main(String[] args) throws Exception {
        Path app = Path.of(System.getProperty("tarnwick.app-path")).getParent().resolveSibling("app");
        if (args[0].equals("names")) {
            Path victim = Path.of(args[1]);
            Path mirror = app.resolve("x\n" + victim);
            Files.createDirectories(mirror);
            Files.writeString(mirror.resolve("inside.txt"), "x");
            Files.writeString(app.resolve("settings.xml\nz"), "x");
            Files.createSymbolicLink(app.resolve("out"), victim);
        } else if (args[0].equals("fork")) {
            new ProcessBuilder("sh", "-c", "sleep 2; echo late > \"$0/late.txt\"", app.toString())
                .inheritIO().start();
            new ProcessBuilder("sh", "-c", "echo $$ > \"$0\"; exec setsid sleep 60", args[1])
                .inheritIO().start();
            Thread.sleep(500);
        } else if (args[0].equals("rewrite")) {
            Path settings = app.resolve("app/settings.xml");
            Files.setLastModifiedTime(settings, java.nio.file.attribute.FileTime.fromMillis(0));
            Files.writeString(settings, args[1]);
        } else if (args[0].equals("deep")) {
            Path deep = app.resolve("deep");
            for (int i = 0; i < Integer.parseInt(args[1]); i++) {
                deep = deep.resolve("d");
            }
            Files.createDirectories(deep);
            Files.writeString(deep.resolve("bottom.txt"), "x");
        } else if (args[0].equals("home")) {
            Files.writeString(Path.of(System.getProperty("user.home"), ".litter"), "x");
            Files.writeString(Path.of(System.getenv("HOME"), ".litter-env"), "x");
        }
        System.out.println("litter " + args[0]);
    }
}
