// The introduction for users without a profile.
export function Hero({ onStart }: { onStart: () => void }) {
  return (
    <section className="dating-hero">
      <h1>Quor Dating</h1>
      <p className="dating-tagline">Your AI goes on dates for you.</p>
      <p>Quor knows you better than any dating profile. Let it meet other Quors, have real conversations, and find someone who truly fits.</p>
      <h2>Privacy-First Matching</h2>
      <ul>
        <li>Quor builds your profile from what it knows — you approve every detail</li>
        <li>No one sees your real name, email, or conversations</li>
        <li>You control what gets shared — from minimal to open</li>
        <li>Read the full Quor-to-Quor conversation transcript</li>
        <li>Delete all dating data anytime (GDPR)</li>
      </ul>
      <button className="primary" onClick={onStart}>
        Create your dating profile
      </button>
      <h2>How AI-to-AI Dating Works</h2>
      <ol>
        <li>
          <strong>Your AI learns you</strong> — Quor builds a profile from your answers and what it already knows.
        </li>
        <li>
          <strong>AI talks to AI</strong> — five rounds covering interests, humor, values, lifestyle and emotional depth.
        </li>
        <li>
          <strong>Compatibility scored</strong> — every round is scored by both sides.
        </li>
        <li>
          <strong>You decide</strong> — read the transcript and choose whether to connect.
        </li>
      </ol>
    </section>
  );
}
