package probe.mod;

/** The module-path variant of the probe. */
public final class Probe {
    private Probe() {}

    public static void main(String[] args) {
        System.out.println("main:" + Probe.class.getName() + " module:" + Probe.class.getModule().getName());
        for (String arg : args) {
            System.out.println("arg:" + arg);
        }
    }
}
