// The dating profile in short, from the maker's dating service, with a way to deactivate it.
import { useEffect, useState } from "react";
import { Dialog } from "../../../lib/Dialog";
import type { DatingCalls } from "../../../lib/dating";

interface Profile {
  display_alias?: string;
  share_level?: string;
  location_city?: string;
  match_pace?: string;
  hidden_topics?: unknown[];
  status?: string;
}

const JSON_TYPE = { "Content-Type": "application/json" };

// The card's part of the page's dating object.
export type DatingCardCalls = Pick<DatingCalls, "accessToken" | "request">;

async function readProfile(dating: DatingCardCalls): Promise<Profile | null> {
  const token = await dating.accessToken();
  if (!token) return null;
  try {
    const response = await dating.request("profile", { token, headers: JSON_TYPE, credentials: "include" });
    if (!response.ok) return null;
    const body = (await response.json()) as { profile?: unknown } | null;
    const profile = body?.profile;
    if (!profile || typeof profile !== "object" || (profile as Profile).status === "deactivated") return null;
    return profile;
  } catch {
    // No readable profile shows the card without one, as for a user who has none.
    return null;
  }
}

export function DatingCard({ dating }: { dating: DatingCardCalls }) {
  const [loading, setLoading] = useState(true);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [asking, setAsking] = useState(false);
  useEffect(() => {
    let live = true;
    void readProfile(dating).then((p) => {
      if (!live) return;
      setProfile(p);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [dating]);

  const deactivate = async () => {
    setAsking(false);
    const token = await dating.accessToken();
    if (!token) return;
    try {
      await dating.request("profile/deactivate", { method: "POST", token, headers: JSON_TYPE, credentials: "include" });
    } catch {
      // shown as gone all the same
    }
    setProfile(null);
  };

  if (loading) return <p className="muted">Loading...</p>;
  const text = (value: unknown, fallback: string) => (typeof value === "string" && value ? value : fallback);
  return (
    <div className="card dating">
      <h4>Quor Dating</h4>
      <p className="muted">
        Your Quor talks to other Quors to find compatible people. All data is anonymized and you control exactly what gets shared. No swiping, no photos —
        just genuine compatibility.
      </p>
      {profile ? (
        <>
          <div className="row">
            <strong>{text(profile.display_alias, "Your Profile")}</strong>
            <span className="mark">Active</span>
          </div>
          <p className="muted">Share level: {text(profile.share_level, "balanced")}</p>
          <div className="row">
            <span>Location</span>
            <span>{text(profile.location_city, "Not set")}</span>
          </div>
          <div className="row">
            <span>Match pace</span>
            <span>{text(profile.match_pace, "standard")}</span>
          </div>
          <div className="row">
            <span>Hidden topics</span>
            <span>{(Array.isArray(profile.hidden_topics) ? profile.hidden_topics.length : 0) + " blocked"}</span>
          </div>
          <a href="/dating">Open Dating Dashboard</a>
          <button onClick={() => setAsking(true)}>Deactivate profile</button>
          {asking && (
            <Dialog label="Deactivate profile" onClose={() => setAsking(false)} className="alert">
              <p>Deactivate your dating profile? Your Quors will stop matching.</p>
              <button onClick={() => setAsking(false)}>Cancel</button>
              <button onClick={() => void deactivate()}>Deactivate</button>
            </Dialog>
          )}
        </>
      ) : (
        <>
          <p>No dating profile yet</p>
          <a href="/dating">Set Up Quor Dating</a>
          <p className="muted">Your Quor will find compatible people for you</p>
        </>
      )}
    </div>
  );
}
