package hello;

/** A small application for the demo bundle: shows what the launcher passed to the JVM. */
public final class Hello {
    private Hello() {}

    public static void main(String[] args) {
        System.out.println(System.getProperty("hello.greeting", "Hello"));
        System.out.println("launcher: " + System.getProperty("tarnwick.app-path"));
        System.out.println("java: " + System.getProperty("java.version")
                + " from " + System.getProperty("java.home"));
        System.out.println("arguments: " + args.length);
        for (int i = 0; i < args.length; i++) {
            System.out.println("  [" + i + "] " + args[i]);
        }
    }
}
