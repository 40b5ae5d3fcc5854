// What the window shows while the start page checks the session, and while the start-up screens
// find out which of them is due: one look from the first frame until a screen or the chat shows.
export function Splash() {
  return (
    <div className="splash" role="status" aria-label="Starting Quor">
      <p className="brand">
        quor<span className="dot">.</span>
      </p>
      <span className="spinner" />
    </div>
  );
}
