package bench;

/** The application of the real-JVM startup benchmark: one line on standard output. */
public final class Hello {
    public static void main(String[] args) {
        System.out.println("hello from the startup benchmark");
    }
}
