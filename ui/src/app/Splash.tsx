// What the window shows while the start page checks the session.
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
