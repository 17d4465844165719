import { Play } from "lucide-react";

/** The header band of a list or page: a large title and a small line under it. */
export function ListHeader({ title, subtitle }: { title: React.ReactNode; subtitle: React.ReactNode }) {
  return (
    <div className="shrink-0 border-b border-zinc-800 px-6 py-4">
      <h1 className="text-lg font-semibold text-zinc-100">{title}</h1>
      <p className="mt-0.5 text-sm text-zinc-500">{subtitle}</p>
    </div>
  );
}

/** Centred two-line text of an empty list. */
export function EmptyState({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="flex h-full flex-col items-center justify-center text-zinc-500">
      <p className="text-lg">{title}</p>
      <p className="mt-1 text-sm">{hint}</p>
    </div>
  );
}

/** The orange pill with a play sign that plays a whole album or artist. */
export function PlayPill({ label, onClick, className }: { label: string; onClick: () => void; className: string }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={`flex items-center gap-2 rounded-full bg-orange-600 py-2 text-sm font-medium text-white hover:bg-orange-500 ${className}`}
    >
      <Play size={14} fill="white" />
      {label}
    </button>
  );
}
