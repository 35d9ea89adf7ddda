package probe;

/** Prints what the launcher handed to the JVM, one fact a line, for the end-to-end tests. */
public final class Probe {
    private Probe() {}

    public static void main(String[] args) {
        System.out.println("main:" + Probe.class.getName()
                + (Probe.class.getModule().isNamed() ? " module:" + Probe.class.getModule().getName() : ""));
        System.out.println("app-path:" + System.getProperty("tarnwick.app-path"));
        System.out.println("opt:" + System.getProperty("probe.opt"));
        System.out.println("java-home:" + System.getProperty("java.home"));
        for (String arg : args) {
            System.out.println("arg:" + arg);
        }
        if (args.length == 1 && args[0].equals("--throw")) {
            throw new IllegalStateException("asked to");
        }
    }
}
